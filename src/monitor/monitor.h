#pragma once
// What a running recorder offers people and monitoring systems: the status
// socket `--status` asks, and the metrics endpoint when one is configured,
// both serving the snapshot the engine publishes into box().
#include <string>

#include "monitor/metricsserver.h"
#include "monitor/snapshot.h"
#include "monitor/statusserver.h"

namespace kord {

class Monitor {
public:
    explicit Monitor(std::string program);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Where the engine publishes; any thread.
    SnapshotBox& box() { return box_; }

    // Main thread, once the recorder has started. Opens the status socket for
    // `datapath` and, unless `metricsListen` is empty, the metrics endpoint.
    // What cannot be opened is said in the event log and the recorder goes
    // on without it.
    void start(const std::string& datapath, const std::string& metricsListen);
    // Main thread: closes both (the socket file is removed).
    void stop();

    const StatusServer& status() const { return status_; }
    const MetricsServer& metrics() const { return metrics_; }

private:
    std::string program_;
    SnapshotBox box_;
    StatusServer status_;
    MetricsServer metrics_;
};

}  // namespace kord
