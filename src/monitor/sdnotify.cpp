#include "monitor/sdnotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>

#include "core/eventlog.h"

namespace kord {

SystemdNotifier::SystemdNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    enabled_ = socket && *socket;
    if (!enabled_) return;
    // The environment is left as it is (nothing is unset), so every notifier
    // made in this process finds the same socket.
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

void SystemdNotifier::ready() { send("READY=1"); }

void SystemdNotifier::status(const std::string& oneLine) {
    std::string line = oneLine;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    if (!enabled_ || line == lastStatus_) return;
    lastStatus_ = line;
    send("STATUS=" + line);
}

void SystemdNotifier::watchdogPing() { send("WATCHDOG=1"); }

void SystemdNotifier::stopping() { send("STOPPING=1"); }

void SystemdNotifier::send(const std::string& state) {
    if (!enabled_) return;
    const int r = sd_notify(0, state.c_str());
    // A socket that does not take the message is said once: systemd then
    // restarts the service on a watchdog, which the log should explain.
    if (r < 0 && !failureSaid_) {
        failureSaid_ = true;
        logevent(std::string("Could not notify systemd (") + std::strerror(-r) + ")");
    }
}

}  // namespace kord
