#pragma once
// The metrics endpoint: GET /metrics answers the latest published snapshot in
// the Prometheus text format, from the HTTP library's own thread.
#include <string>

#include "monitor/snapshot.h"

struct MHD_Daemon;

namespace kord {

// "ADDR:PORT" as the command line and the settings give it: "127.0.0.1:9464",
// "[::1]:9464", "localhost:9464", or a bare port, meaning 127.0.0.1. False
// with the reason in `why` when it is none of those.
bool parseListenAddress(const std::string& addrPort, std::string& host, int& port, std::string& why);

class MetricsServer {
public:
    explicit MetricsServer(const SnapshotBox& box);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Main thread. Listens at `addrPort`; port 0 takes a free one (port()
    // tells which). False with the reason in `why` (an address that cannot be
    // read or found, a port in use); nothing is left open then.
    bool start(const std::string& addrPort, std::string& why);
    // Main thread. Stops serving; again is harmless.
    void stop();
    bool running() const { return daemon_ != nullptr; }
    int port() const { return port_; }
    // Where it listens, as "127.0.0.1:9464" or "[::1]:9464".
    const std::string& address() const { return address_; }

private:
    const SnapshotBox& box_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
    std::string address_;
};

}  // namespace kord
