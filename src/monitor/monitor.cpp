/*
 * Owns the snapshot box and both servers that read it. start opens the status socket and, when an
 * address is given, the metrics endpoint, and it logs any failure instead of stopping.
 */
#include "monitor/monitor.h"

#include "core/eventlog.h"
#include "monitor/statussocket.h"

namespace kord {

Monitor::Monitor(std::string program)
    : program_(std::move(program)), status_(box_, program_), metrics_(box_) {}

Monitor::~Monitor() { stop(); }

void Monitor::start(const std::string& datapath, const std::string& metricsListen) {
    std::string why = "the data folder is not known";
    // With no data path, the preset reason is the one logged.
    const std::string path = datapath.empty() ? std::string() : statusSocketPath(program_, datapath, why);
    if (path.empty() || !status_.start(path, why)) logevent("Status socket not opened: " + why);
    if (metricsListen.empty()) return;
    why.clear();
    if (metrics_.start(metricsListen, why))
        logevent("Metrics served at http://" + metrics_.address() + "/metrics");
    else
        logevent("Metrics endpoint not started: " + why);
}

void Monitor::stop() {
    metrics_.stop();
    status_.stop();
}

}  // namespace kord
