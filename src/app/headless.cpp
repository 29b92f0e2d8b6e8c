#include "app/headless.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "access/reporttext.h"
#include "access/versioncheck.h"
#include "app/channelcounts.h"
#include "app/servicenotify.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "core/statuslog.h"
#include "engine/engine.h"
#include "monitor/monitor.h"
#include "platform/clock.h"
#include "platform/postqueue.h"
#include "recording/channel.h"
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

namespace {
// What the recorder does now, in its first lines: which cards, how many
// channels, where the files go, how to stop.
void sayWhatRecords(Engine& engine) {
    const ChannelCounts n = countChannels(engine, false);
    const int waiting = n.waiting, waitingArmed = n.waitingArmed;
    const std::string& cards = n.cards;
    const std::string& folder = n.folder;
    // An armed channel that cannot write (it said why) is not counted as
    // recording: the line must not claim what is not on disk.
    int failing = 0;
    std::string firstWhy;
    for (int i = 0; i < engine.channelCount(); ++i) {
        TChannel& ch = engine.channelAt(i);
        if (!ch.recording || !ch.owner) continue;
        const std::string why = ch.notRecording();
        if (why.empty() && (ch.voxmode != 1 || ch.fileOpen())) continue;
        ++failing;
        if (firstWhy.empty()) firstWhy = ch.chname + ": " + (why.empty() ? "no file open" : why);
    }
    const int armed = n.armed - failing;
    if (armed > 0) {
        logevent("Recording " + std::to_string(armed) + " of " + std::to_string(engine.channelCount()) +
                 " channel(s) from " + cards + " into " + folder +
                 (armed > 1 ? " and the other channels' folders" : ""));
    }
    if (failing > 0) {
        logevent(std::to_string(failing) + " armed channel(s) not recording (" + firstWhy +
                 "); each records once it can");
    } else if (armed == 0 && waitingArmed == 0) {
        logevent(
            "No channel records: auto-start is off in the settings and none is armed; "
            "--record arms every channel");
    }
    if (waiting > 0)
        logevent(std::to_string(waiting) + " channel(s) wait for their card or input (" +
                 std::to_string(waitingArmed) + " of them armed); each starts when it is here");
    logevent("Stop with Ctrl+C or SIGTERM (kill " + std::to_string(getpid()) +
             "); open files are finished first");
}
}  // namespace

int runHeadless(Engine& engine, const char* programName, bool record, Monitor* monitor, const std::string& metricsListen) {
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
    // Without windows the update checker shows nothing but notices, checks
    // only when the settings ask for a check at start-up, and reports only
    // what the settings allow.
    TVersionCheck versioncheck;
    ServiceNotify service(engine);
    try {
        engine.startup();
        if (record) engine.armAll();
        sayWhatRecords(engine);
        versioncheck.checkAtStartup();
    } catch (const std::exception& e) {
        // As with the window: the error is reported and the program stays up
        // with what did start.
        versioncheck.reporterror(errorReportText(e));
        logevent(std::string("Exception detected: ") + e.what());
        std::fprintf(stderr, "%s: %s\n", programName, e.what());
    }
    // Also after a failed start-up: what did start can be asked about.
    if (monitor) monitor->start(cfg.datapath, metricsListen.empty() ? cfg.metricslisten : metricsListen);
    // Ready even after an error: the recorder stays up with what started.
    // The lines of the start-up are out first.
    dispatcher().processMessages();
    service.ready();
    auto lastService = std::chrono::steady_clock::now();
    PostQueue& q = mainQueue();
    SysTime lastRetry = sysNow();
    for (;;) {
        dispatcher().processMessages();
        engine.tick();
        // Descriptors a full disk kept back are tried again once a second.
        if (pendingDescriptors() > 0 && sysNow() - lastRetry >= std::chrono::seconds(1)) {
            lastRetry = sysNow();
            retryPendingDescriptors();
        }
        // About once a second (the poll below wakes at least that often).
        if (std::chrono::steady_clock::now() - lastService >= std::chrono::milliseconds(500)) {
            lastService = std::chrono::steady_clock::now();
            service.tick();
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
    service.stopping();
    // What is published from here on no longer changes; nobody is told the
    // channels record while they are being stopped.
    if (monitor) monitor->stop();
    versioncheck.stopWorker();
    engine.shutdown();
    statusLog().setListener(nullptr);
    return 0;
}

}  // namespace kord
