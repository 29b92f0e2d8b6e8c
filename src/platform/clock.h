#pragma once
// The one source of "now" for the engine. VOX, splitting, the scheduler and the
// cleanup all ask this clock, so tests drive hours of recording through simulated
// time instead of sleeping.
//
// Two readings: the wall clock (dates, file names, descriptors, alignment),
// which the user or a time service may set back or forward, and a monotonic
// one for lengths of time (hold times), which only ever moves on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/datetime.h"

namespace kord {

using SysTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Any thread. The wall clock.
    virtual SysTime now() const = 0;
    // Any thread. The monotonic clock: never set, never steps.
    virtual MonoTime monotonic() const = 0;
};

class SystemClock final : public Clock {
public:
    SysTime now() const override { return std::chrono::system_clock::now(); }
    MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

// A clock that stands still until told to move. Thread-safe. Setting it moves
// the wall clock only, as setting a computer's clock does; advancing it moves
// both readings.
class ManualClock final : public Clock {
public:
    explicit ManualClock(SysTime start = SysTime{}) : t_(start.time_since_epoch().count()) {}
    SysTime now() const override { return SysTime(SysTime::duration(t_.load())); }
    MonoTime monotonic() const override { return MonoTime(MonoTime::duration(mono_.load())); }
    void set(SysTime t) { t_.store(t.time_since_epoch().count()); }
    void setLocal(const CalendarTime& c);
    void advance(std::chrono::nanoseconds d) {
        t_.fetch_add(std::chrono::duration_cast<SysTime::duration>(d).count());
        mono_.fetch_add(std::chrono::duration_cast<MonoTime::duration>(d).count());
    }

    // Alarms at absolute times, for what waits on the wall clock (the
    // scheduler's timer). They run only inside runUntil/runFor, on the thread
    // that calls it, so a test walks through simulated days in one thread and
    // sees each alarm's effects in order. set() and advance() never run them.
    using AlarmId = uint64_t;
    AlarmId addAlarm(SysTime due, std::function<void()> fn);
    // Unknown or already run ids are ignored.
    void cancelAlarm(AlarmId id);
    // Moves the clock forward to `t`, stopping at every alarm due on the way
    // (earliest first, equal times in the order they were added) with the clock
    // set to its due time. Alarms due before now run at once, the clock
    // unchanged. Alarms that an alarm adds run too when they fall before `t`.
    void runUntil(SysTime t);
    void runFor(std::chrono::nanoseconds d) {
        runUntil(now() + std::chrono::duration_cast<SysTime::duration>(d));
    }
    size_t pendingAlarms() const;

private:
    std::atomic<SysTime::duration::rep> t_;
    mutable std::mutex alarmLock_;
    std::map<std::pair<SysTime, AlarmId>, std::function<void()>> alarms_;
    AlarmId nextAlarm_ = 1;
    std::atomic<MonoTime::duration::rep> mono_{0};
};

// The process-wide clock. setClock(nullptr) restores the system clock. The
// clock passed in must outlive its use; tests swap it before starting threads.
Clock& clock();
void setClock(Clock* c);

// The clock's time, or the time held on this thread by a HeldTime.
SysTime sysNow();
// The clock's monotonic time, or the one held on this thread by a HeldTime.
MonoTime monoNow();
// sysNow() in whole seconds since the Unix epoch, as status and alarms report it.
int64_t unixSeconds();

// Current local time as a date-time value (from sysNow()).
TDateTime now();

// Holds sysNow(), monoNow() and now() still on the constructing thread while it lives. A
// storage pass hands a batch of blocks to every channel, and each channel and
// writer asks for the time on every block: one reading of the clock serves
// them all. Nests; the innermost holder wins.
class HeldTime {
public:
    HeldTime() : HeldTime(std::chrono::nanoseconds(0)) {}
    // Holds the time `before` ago: a batch of audio is held at the moment its
    // first frame was captured, when that is how long the batch lasts.
    explicit HeldTime(std::chrono::nanoseconds before);
    ~HeldTime();
    HeldTime(const HeldTime&) = delete;
    HeldTime& operator=(const HeldTime&) = delete;

private:
    const SysTime* outer_;
    const MonoTime* outerMono_;
    SysTime t_;
    MonoTime mono_;
};

}  // namespace kord
