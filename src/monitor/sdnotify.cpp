#include "monitor/sdnotify.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/eventlog.h"
#include "platform/sharedlib.h"

namespace kord {

namespace {

// libsystemd is opened only under systemd (NOTIFY_SOCKET set): a recorder
// started otherwise never maps it, nor the compression and crypto libraries
// it depends on.
struct Systemd {
    decltype(&::sd_notify) notify = nullptr;
    decltype(&::sd_watchdog_enabled) watchdogEnabled = nullptr;
};

const Systemd* systemd(std::string& why) {
    static const std::pair<Systemd, std::string> loaded = [] {
        std::pair<Systemd, std::string> l;
        l.second = openLibrary("libsystemd.so.0",
                               {{"sd_notify", reinterpret_cast<void**>(&l.first.notify)},
                                {"sd_watchdog_enabled", reinterpret_cast<void**>(&l.first.watchdogEnabled)}});
        return l;
    }();
    why = loaded.second;
    return why.empty() ? &loaded.first : nullptr;
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    enabled_ = socket && *socket;
    if (!enabled_) return;
    std::string why;
    if (!systemd(why)) {
        enabled_ = false;
        logevent("Could not notify systemd (" + why + ")");
        return;
    }
    // The environment is left as it is (nothing is unset), so every notifier
    // made in this process finds the same socket.
    uint64_t usec = 0;
    if (systemd(why)->watchdogEnabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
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
    std::string why;
    const int r = systemd(why)->notify(0, state.c_str());  // loaded: enabled
    // A socket that does not take the message is said once: systemd then
    // restarts the service on a watchdog, which the log should explain.
    if (r < 0 && !failureSaid_) {
        failureSaid_ = true;
        logevent(std::string("Could not notify systemd (") + std::strerror(-r) + ")");
    }
}

}  // namespace kord
