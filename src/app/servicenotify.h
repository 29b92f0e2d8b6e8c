#pragma once
// The recorder as a systemd service (Type=notify): ready once it is
// activated, a one-line status of what it records, and the watchdog fed
// while every running card's storage thread makes progress. Outside systemd
// (no NOTIFY_SOCKET) it does nothing, and asks the channels nothing.
//
// Threads: main thread.
#include <string>

#include "app/channelcounts.h"
#include "monitor/sdnotify.h"
#include "monitor/watchdog.h"

namespace kord {

class Engine;

// "Recording 3 of 4 channels; 1 alarm", with the armed channels that write
// nothing and those waiting for their card when there are any.
std::string serviceStatusLine(const ChannelCounts& n, int alarms);

class ServiceNotify {
public:
    // The status counts the engine's active alarms.
    explicit ServiceNotify(Engine& engine);

    // Start-up is over: READY=1, the first status and ping.
    void ready();
    // About once a second: the watchdog, and the status when it changed.
    void tick();
    // The orderly shutdown begins (open files are being finished).
    void stopping() { notifier_.stopping(); }

private:
    Engine& engine_;
    SystemdNotifier notifier_;
    Watchdog watchdog_;
};

}  // namespace kord
