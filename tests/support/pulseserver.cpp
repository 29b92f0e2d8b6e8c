/*
 * Runs a private PulseAudio daemon whose home, runtime and state folders lie in a temporary
 * folder. The constructor writes a startup script with an anonymous native socket and two null
 * sinks, and launch() starts the daemon and waits until pactl reaches it. Clients use clientEnv();
 * play() feeds audio in with pacat, startRecording() and stopRecording() capture a monitor with
 * parec, and addSink() and removeSink() change sinks while it runs. The destructor ends the
 * recorder before the server.
 */
#include "pulseserver.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kord::test {

// Checks each PATH entry for an executable pulseaudio, skipping empty entries; for
// "/usr/local/bin:/usr/bin" it tries /usr/local/bin first, then /usr/bin.
bool PulseServer::available() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = dirs.find(':', at);
        const std::string d = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!d.empty() && ::access((d + "/pulseaudio").c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

std::string PulseServer::sinkArgs(const std::string& sink) const {
    return "sink_name=" + sink + " rate=" + std::to_string(rate_) + " channels=2 norewinds=1";
}

PulseServer::PulseServer(int rate) : rate_(rate) {
    // Without pulseaudio nothing is started and ready_ stays false.
    if (!available()) return;
    const std::string& r = dir_.path();
    for (const char* sub : {"home", "run", "state"}) std::filesystem::create_directories(r + "/" + sub);
    // launch() passes -n, which skips the default script, so only what this script loads exists:
    // the socket, both null sinks and the defaults.
    writeText(r + "/rig.pa", "load-module module-native-protocol-unix auth-anonymous=1 socket=" + r +
                                 "/native\n"
                                 "load-module module-null-sink " +
                                 sinkArgs(kSink) +
                                 "\n"
                                 "load-module module-null-sink " +
                                 sinkArgs("othersink") +
                                 " sink_properties=device.description=Other\n"
                                 "set-default-sink nullsink\n"
                                 "set-default-source nullsink.monitor\n");
    launch();
}

PulseServer::~PulseServer() {
    rec_.reset();
    stop();
}

void PulseServer::launch() {
    const std::string& r = dir_.path();
    proc_ = std::make_unique<Process>(
        std::vector<std::string>{"pulseaudio", "-n", "-F", r + "/rig.pa", "--daemonize=no",
                                 "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                                 "--log-target=stderr"},
        std::map<std::string, std::string>{{"HOME", r + "/home"},
                                           {"XDG_RUNTIME_DIR", r + "/run"},
                                           {"PULSE_RUNTIME_PATH", r + "/run"},
                                           {"PULSE_STATE_PATH", r + "/state"}},
        r + "/server.log");
    // The wait also ends when the daemon exits, and the last running() check makes that count as
    // not ready.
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
        // SIGTERM gets 5 s before SIGKILL; the reset then reaps the process.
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
    return {{"PULSE_SERVER", address()},
            {"PULSE_RUNTIME_PATH", dir_.path() + "/run"},
            {"XDG_RUNTIME_DIR", dir_.path() + "/run"}};
}

void PulseServer::useInThisProcess() const {
    for (const auto& [k, v] : clientEnv()) setenv(k.c_str(), v.c_str(), 1);
}

std::unique_ptr<Process> PulseServer::play(const std::vector<int16_t>& frames, const std::string& name) {
    const std::string file = dir_ / (name + ".raw");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
    return std::make_unique<Process>(
        std::vector<std::string>{"pacat", "-p", "--raw", "--format=s16le", "--rate=" + std::to_string(rate_),
                                 "--channels=2", "-d", kSink, file},
        clientEnv(), dir_ / (name + ".log"));
}

bool PulseServer::removeSink(const std::string& sink) {
    // "pactl list short modules": index, name, arguments, tab-separated.
    std::string list;
    if (run({"pactl", "list", "short", "modules"}, &list, clientEnv()) != 0) return false;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\n', at);
        if (end == std::string::npos) end = list.size();
        const std::string line = list.substr(at, end - at);
        at = end + 1;
        // The blank after the name keeps "nullsink" from matching a module for "nullsink2".
        if (line.find("module-null-sink") == std::string::npos ||
            line.find("sink_name=" + sink + " ") == std::string::npos)
            continue;
        // The module index is the text before the first tab.
        return run({"pactl", "unload-module", line.substr(0, line.find('\t'))}, nullptr, clientEnv()) == 0;
    }
    return false;
}

bool PulseServer::addSink(const std::string& sink, const std::string& description) {
    return run({"pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                "rate=" + std::to_string(rate_), "channels=2", "norewinds=1",
                // Quoted twice: the module's arguments, then the property list,
                // so a description may have blanks.
                "sink_properties=\"device.description='" + description + "'\""},
               nullptr, clientEnv()) == 0;
}

void PulseServer::startRecording(const std::string& sink) {
    rec_ = std::make_unique<Process>(
        std::vector<std::string>{"parec", "--raw", "--format=s16le", "--rate=" + std::to_string(rate_),
                                 "--channels=2", "--latency-msec=20", "-d", sink + ".monitor",
                                 dir_ / "monitor.raw"},
        clientEnv(), dir_ / "parec.log");
    // Recording has begun once the file exists.
    waitUntil([&] { return std::filesystem::exists(dir_ / "monitor.raw"); }, std::chrono::seconds(5));
}

std::vector<int16_t> PulseServer::stopRecording() {
    if (!rec_) return {};
    // SIGINT lets parec end before the file is read; an odd trailing byte is dropped by the
    // division.
    rec_->signal(SIGINT);
    rec_->wait(std::chrono::seconds(5));
    rec_.reset();
    std::vector<uint8_t> bytes = readFile(dir_ / "monitor.raw");
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

}  // namespace kord::test
