#include "pulseserver.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace kord::test {

PulseServer::PulseServer(int rate) : rate_(rate) {
    char tmpl[] = "/tmp/kordpa-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    for (const char* sub : {"/home", "/run", "/state"}) std::filesystem::create_directories(dir_ + sub);
    std::ofstream(dir_ + "/rig.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                    << dir_ << "/native\n"
                                    << "load-module module-null-sink sink_name=nullsink rate=" << rate_
                                    << " channels=2 norewinds=1\n"
                                    << "set-default-source nullsink.monitor\n";
    launch();
}

PulseServer::~PulseServer() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void PulseServer::launch() {
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{"pulseaudio", "-n", "-F", dir_ + "/rig.pa", "--daemonize=no",
                                 "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                                 "--log-target=stderr"},
        std::map<std::string, std::string>{{"HOME", dir_ + "/home"},
                                           {"XDG_RUNTIME_DIR", dir_ + "/run"},
                                           {"PULSE_RUNTIME_PATH", dir_ + "/run"},
                                           {"PULSE_STATE_PATH", dir_ + "/state"}},
        dir_ + "/server.log");
    ready_ = waitUntil(
                 [&] {
                     if (!proc_->running()) return true;
                     return run({"pactl", "info"}, nullptr, clientEnv()) == 0;
                 },
                 std::chrono::seconds(20)) &&
             proc_->running();
}

void PulseServer::stop() {
    if (proc_ && proc_->running()) {
        proc_->signal(SIGTERM);
        if (proc_->wait(std::chrono::seconds(5)) < 0) proc_->signal(SIGKILL);
    }
    proc_.reset();
    ready_ = false;
}

bool PulseServer::restart() {
    stop();
    launch();
    return ready_;
}

std::map<std::string, std::string> PulseServer::clientEnv() const {
    return {{"PULSE_SERVER", "unix:" + dir_ + "/native"}};
}

std::unique_ptr<Process> PulseServer::play(const std::vector<int16_t>& frames, const std::string& name) {
    const std::string file = dir_ + "/" + name + ".raw";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
    return std::make_unique<Process>(
        std::vector<std::string>{"pacat", "-p", "--raw", "--format=s16le", "--rate=" + std::to_string(rate_),
                                 "--channels=2", "-d", "nullsink", file},
        clientEnv(), dir_ + "/" + name + ".log");
}

}  // namespace kord::test
