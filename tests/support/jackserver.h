#pragma once
// A private JACK server for one test: the dummy backend (no sound hardware
// needed), synchronous mode so an overrun never skips a period, a name nobody
// else uses. Stopped (SIGTERM, then reaped) with the object.
#include <memory>
#include <string>

#include "process.h"

namespace kord::test {

class JackServer {
public:
    // `realtime`: the server and its clients' process threads run SCHED_FIFO
    // (jackd -R; needs the rights, which root has).
    JackServer(int captureChannels = 8, int rate = 48000, int period = 512, bool realtime = false);
    ~JackServer();
    // Stops the server now (SIGTERM, then reaped), as a server shutdown would.
    void stop();
    // Kills the server (SIGKILL), as a crash would.
    void kill();
    // Starts a server of the same name again; true when it is ready.
    bool restart();
    // As restart(), with other capture ports and rate (a server set up anew).
    bool restart(int captureChannels, int rate);
    const std::string& name() const { return name_; }
    bool ready() const { return ready_; }
    bool running() const { return proc_ && proc_->running(); }
    // Environment for clients of this server.
    std::map<std::string, std::string> clientEnv() const;

private:
    void launch();
    void removeSharedMemory() const;

    std::string name_;
    std::unique_ptr<Process> proc_;
    bool ready_ = false;
    int captureChannels_, rate_, period_;
    bool realtime_;
};

}  // namespace kord::test
