#pragma once
// The scheduler's timer: it fires once at an absolute wall-clock moment and
// then runs its handler on the main thread. Setting the system clock, a
// daylight-saving change or a suspend does not move the moment: the timer
// waits for the wall clock to show it, not for a span of time to pass.
//
// Threads: Start, Stop, setOnTimer and the destructor run on the main thread;
// onTimer is called there too.
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace kord {

class TWaitableTimer {
public:
    // Runs when the moment has come; a timer fires for no other reason.
    using OnTimer = std::function<void()>;
    virtual ~TWaitableTimer() = default;

    // Arms the timer for `due` (any earlier arming is dropped). A moment
    // already past fires at once.
    virtual void Start(SysTime due) = 0;
    // Disarms it. A firing already on its way to the main thread is dropped.
    virtual void Stop() = 0;
    void setOnTimer(OnTimer f) { onTimer_ = std::move(f); }

protected:
    OnTimer onTimer_;
};

// The system's real-time clock: a timerfd with an absolute due time that is
// told when the clock is set (and then re-armed for the same moment), waited
// on by its own thread; the firing is handed to the main thread through its
// post queue and the thread waits until the handler has run there.
std::unique_ptr<TWaitableTimer> makeSystemTimer();

// A simulated clock's alarm: fires when the test moves the clock past the
// due moment (ManualClock::runUntil), on the test's thread.
std::unique_ptr<TWaitableTimer> makeSimulatedTimer(ManualClock& clock);

// The timer of the process's clock (platform/clock.h): the simulated one while
// a ManualClock is installed, else the system timer.
std::unique_ptr<TWaitableTimer> makeClockTimer();

}  // namespace kord
