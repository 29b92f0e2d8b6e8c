#pragma once
// The alarms waiting for one slow listener (the alarm command, the webhook).
// Whoever raises an alarm only adds it here and goes on; the listener's own
// worker takes them one by one, in order. The queue is bounded: a listener
// that cannot keep up (a command that hangs until it is killed, a webhook that
// times out) must not grow the recorder's memory for months, so when it is
// full the oldest waiting alarm gives way to the newest, which tells the
// current state.
//
// Each alarm waits with where it goes (the command or the URL set when it
// was raised or cleared), so a change of the setting affects later alarms
// only, and turning it off ("") does not lose those already waiting.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "alarms/alarmevent.h"

namespace kord {

struct AlarmDelivery {
    AlarmEvent event;
    std::string to;  // the command or URL
};

class AlarmQueue {
public:
    explicit AlarmQueue(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // Any thread; never waits for the worker. Returns true when this push
    // dropped the oldest waiting alarm and none had been dropped since the
    // queue was last empty: the caller says it once per such spell.
    bool push(AlarmDelivery d);
    // The worker: the oldest waiting alarm, waiting for one; nothing once
    // stop() was called (what still waits is not delivered).
    std::optional<AlarmDelivery> take();
    // The worker: sleeps up to `d`, or less when stop() is called. Returns
    // true when the queue is stopped.
    bool sleepUnlessStopped(std::chrono::milliseconds d);
    // Any thread: wakes the worker for good.
    void stop();
    bool stopped();

private:
    const size_t capacity_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<AlarmDelivery> waiting_;
    bool dropping_ = false;  // dropped since the queue was last empty
    bool stopped_ = false;
};

}  // namespace kord
