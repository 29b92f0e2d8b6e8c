#pragma once
// A private PulseAudio server for one test: user mode in a folder of its own
// (runtime, state and home), reached through its own socket, with two null
// sinks: "nullsink", the default, whose monitor is the default source, and
// "othersink" (described as "Other"). Neither rewinds, so whatever a test
// plays into a sink is what a program captures from the `pulse` device or
// the sink's monitor, paced in real time and bit-exact. Stopped (SIGTERM,
// then reaped) and its folder removed with the object. Clients find it
// through PULSE_SERVER (clientEnv(), or useInThisProcess()).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "testsupport.h"

namespace kord::test {

class PulseServer {
public:
    explicit PulseServer(int rate = kRate);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether the pulseaudio program is installed at all.
    static bool available();
    static constexpr const char* kSink = "nullsink";
    static constexpr int kRate = 48000;

    bool ready() const { return ready_; }
    // Stops the server now, as a sound server going away would.
    void stop();
    // Starts it again on the same socket; true when it is ready.
    bool restart();
    std::string address() const { return "unix:" + dir_.path() + "/native"; }
    // Environment for clients (PULSE_SERVER and the runtime folder).
    std::map<std::string, std::string> clientEnv() const;
    // Points this process's PulseAudio clients (Qt's audio) at the server.
    void useInThisProcess() const;
    const std::string& folder() const { return dir_.path(); }

    // Plays interleaved stereo 16-bit frames at the server's rate into the
    // default null sink, in real time (pacat); the process ends when they are
    // played.
    std::unique_ptr<Process> play(const std::vector<int16_t>& frames, const std::string& name = "tone");
    // Records what a null sink plays (its monitor, 16-bit stereo at the
    // server's rate) until stopRecording(), which returns the samples.
    void startRecording(const std::string& sink = kSink);
    std::vector<int16_t> stopRecording();
    // Takes the null sink `sink` away, as when its device is unplugged, and
    // brings it back (described as `description`); true when done.
    bool removeSink(const std::string& sink);
    bool addSink(const std::string& sink, const std::string& description);

private:
    void launch();
    std::string sinkArgs(const std::string& sink) const;

    TempDir dir_;
    int rate_;
    std::unique_ptr<Process> proc_;
    std::unique_ptr<Process> rec_;
    bool ready_ = false;
};

}  // namespace kord::test
