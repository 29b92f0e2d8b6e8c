#pragma once
// A private PulseAudio server for one test program: user mode in a runtime
// folder of its own, two null sinks ("nullsink", the default, and
// "othersink", described as "Other"; no rewinds, so a monitor gives exactly
// what was played) and the native protocol on a socket in that
// folder. Stopped (SIGTERM, then reaped) with the object. Clients find it
// through PULSE_SERVER (clientEnv(), or useInThisProcess()).
#include <map>
#include <memory>
#include <string>

#include "process.h"
#include "testsupport.h"

namespace kord::test {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    // Whether the pulseaudio program is installed at all.
    static bool available();
    bool ready() const { return ready_; }
    std::string address() const { return "unix:" + dir_.path() + "/native"; }
    std::map<std::string, std::string> clientEnv() const;
    // Points this process's PulseAudio clients (Qt's audio) at the server.
    void useInThisProcess() const;
    static constexpr const char* kSink = "nullsink";
    static constexpr int kRate = 48000;

    // Records what a null sink plays (its monitor, 16-bit stereo at kRate)
    // until stopRecording(), which returns the samples.
    void startRecording(const std::string& sink = kSink);
    std::vector<int16_t> stopRecording();

    // Takes the null sink `sink` away, as when its device is unplugged, and
    // brings it back (described as `description`); true when done.
    bool removeSink(const std::string& sink);
    bool addSink(const std::string& sink, const std::string& description);

private:
    TempDir dir_;
    std::unique_ptr<Process> proc_;
    std::unique_ptr<Process> rec_;
    bool ready_ = false;
};

}  // namespace kord::test
