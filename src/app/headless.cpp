#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "core/statuslog.h"
#include "engine/engine.h"
#include "platform/clock.h"
#include "platform/postqueue.h"
#include "recording/descriptorhandlers.h"

namespace kord {

namespace {
sigset_t terminationSignals() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    sigaddset(&s, SIGHUP);
    return s;
}
}  // namespace

void blockTerminationSignals() {
    sigset_t s = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

int runHeadless(Engine& engine, const char* programName) {
    sigset_t s = terminationSignals();
    int sfd = signalfd(-1, &s, SFD_CLOEXEC);
    if (sfd < 0) {
        std::perror("signalfd");
        return 1;
    }
    // Without a window the log goes to standard output, line by line, so a
    // service manager's journal holds it as it happens.
    statusLog().setListener([](size_t i) {
        std::printf("%s\n", statusLog().lines()[i].c_str());
        std::fflush(stdout);
    });
    try {
        engine.startup();
    } catch (const std::exception& e) {
        // As with the window: the error is reported and the program stays up
        // with what did start.
        logevent(std::string("Exception detected: ") + e.what());
        std::fprintf(stderr, "%s: %s\n", programName, e.what());
    }
    PostQueue& q = mainQueue();
    SysTime lastRetry = sysNow();
    for (;;) {
        dispatcher().processMessages();
        // Descriptors a full disk kept back are tried again once a second.
        if (pendingDescriptors() > 0 && sysNow() - lastRetry >= std::chrono::seconds(1)) {
            lastRetry = sysNow();
            retryPendingDescriptors();
        }
        pollfd fds[2] = {{q.notifyFd(), POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 2, 1000) < 0) continue;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo si;
            if (read(sfd, &si, sizeof si) == sizeof si) {
                logevent(std::string("Stop requested (") + strsignal(static_cast<int>(si.ssi_signo)) + ")");
                break;
            }
        }
    }
    close(sfd);
    engine.shutdown();
    statusLog().setListener(nullptr);
    return 0;
}

}  // namespace kord
