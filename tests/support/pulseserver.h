#pragma once
// A private PulseAudio server for one test: user mode in a folder of its own
// (runtime, state and home), reached through its own socket, with one null
// sink ("nullsink") whose monitor is the default source, so whatever a test
// plays into the sink is what an ALSA program captures from the `pulse`
// device, paced in real time and bit-exact (the sink never rewinds). Stopped
// (SIGTERM, then reaped) and its folder removed with the object.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace kord::test {

class PulseServer {
public:
    explicit PulseServer(int rate = 48000);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    // Stops the server now, as a sound server going away would.
    void stop();
    // Starts it again on the same socket; true when it is ready.
    bool restart();
    // Environment for clients (PULSE_SERVER).
    std::map<std::string, std::string> clientEnv() const;
    const std::string& folder() const { return dir_; }

    // Plays interleaved stereo 16-bit frames at the server's rate into the
    // null sink, in real time (pacat); the process ends when they are played.
    std::unique_ptr<Process> play(const std::vector<int16_t>& frames, const std::string& name = "tone");

private:
    void launch();

    std::string dir_;
    int rate_;
    std::unique_ptr<Process> proc_;
    bool ready_ = false;
};

}  // namespace kord::test
