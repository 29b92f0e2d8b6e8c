#pragma once
// Telling systemd how the service is: ready once it records, a one-line
// status for `systemctl status`, and the watchdog's pings. Started by systemd
// with Type=notify, the recorder finds the notification socket in
// NOTIFY_SOCKET (and the watchdog's interval in WATCHDOG_USEC); started any
// other way, every call does nothing.
//
// Threads: main thread.
#include <chrono>
#include <string>

namespace kord {

class SystemdNotifier {
public:
    // Reads the environment once.
    SystemdNotifier();

    // Whether systemd listens at all.
    bool enabled() const { return enabled_; }
    // How often systemd wants a ping; zero when it watches nothing.
    std::chrono::microseconds watchdogInterval() const { return watchdog_; }

    void ready();
    // `oneLine` is sent as it is, line breaks made spaces; nothing when it
    // is what was sent last.
    void status(const std::string& oneLine);
    void watchdogPing();
    // Shutting down: systemd waits for the exit (TimeoutStopSec) instead.
    void stopping();

private:
    void send(const std::string& state);

    bool enabled_ = false;
    std::chrono::microseconds watchdog_{0};
    std::string lastStatus_;
    bool failureSaid_ = false;
};

}  // namespace kord
