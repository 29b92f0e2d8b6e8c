#include "jackserver.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace kord::test {

namespace {
std::atomic<int> serial{0};
}

JackServer::JackServer(int captureChannels, int rate, int period) {
    name_ = "kordtest-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{"jackd", "-n", name_, "-S", "-r", "-d", "dummy", "-r", std::to_string(rate), "-p",
                                 std::to_string(period), "-C", std::to_string(captureChannels), "-P", "2"},
        std::map<std::string, std::string>{{"JACK_NO_AUDIO_RESERVATION", "1"}}, "/dev/null");
    ready_ = waitUntil(
        [&] {
            if (!proc_->running()) return true;
            return run({"jack_lsp", "-s", name_}, nullptr, clientEnv()) == 0;
        },
        std::chrono::seconds(10));
    ready_ = ready_ && proc_->running();
}

JackServer::~JackServer() {
    if (proc_ && proc_->running()) {
        proc_->signal(SIGTERM);
        if (proc_->wait(std::chrono::seconds(5)) < 0) proc_->signal(SIGKILL);
    }
}

std::map<std::string, std::string> JackServer::clientEnv() const {
    return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}};
}

}  // namespace kord::test
