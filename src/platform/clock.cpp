#include "platform/clock.h"

#include <climits>

namespace kord {

namespace {
SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};
thread_local const SysTime* held = nullptr;
thread_local const MonoTime* heldMono = nullptr;
}  // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

void setClock(Clock* c) { current.store(c ? c : &systemClock, std::memory_order_release); }

SysTime sysNow() { return held ? *held : clock().now(); }

MonoTime monoNow() { return heldMono ? *heldMono : clock().monotonic(); }

int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(sysNow().time_since_epoch()).count();
}

HeldTime::HeldTime(std::chrono::nanoseconds before)
    : outer_(held),
      outerMono_(heldMono),
      t_(clock().now() - std::chrono::duration_cast<SysTime::duration>(before)),
      mono_(clock().monotonic() - std::chrono::duration_cast<MonoTime::duration>(before)) {
    held = &t_;
    heldMono = &mono_;
}

HeldTime::~HeldTime() {
    held = outer_;
    heldMono = outerMono_;
}

TDateTime now() {
    // Every block of every channel asks for the time; converting to local time
    // takes a lock inside the C library. The local time of the current second
    // is kept per thread and only the milliseconds are added, which is exact:
    // time zone and daylight-saving changes fall on whole seconds.
    using namespace std::chrono;
    const SysTime t = sysNow();
    thread_local SysTime lastAsked{};
    thread_local TDateTime lastAnswer = 0;
    if (t == lastAsked) return lastAnswer;  // a held time is asked for again and again
    const int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    const int64_t sec = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    thread_local int64_t cachedSec = INT64_MIN;
    thread_local TDateTime cachedStart = 0;
    if (sec != cachedSec) {
        cachedStart = toDateTime(SysTime(seconds(sec)));
        cachedSec = sec;
    }
    lastAsked = t;
    lastAnswer = addMilliseconds(cachedStart, ms - sec * 1000);
    return lastAnswer;
}

ManualClock::AlarmId ManualClock::addAlarm(SysTime due, std::function<void()> fn) {
    std::lock_guard<std::mutex> g(alarmLock_);
    const AlarmId id = nextAlarm_++;
    alarms_.emplace(std::make_pair(due, id), std::move(fn));
    return id;
}

void ManualClock::cancelAlarm(AlarmId id) {
    std::lock_guard<std::mutex> g(alarmLock_);
    for (auto it = alarms_.begin(); it != alarms_.end(); ++it)
        if (it->first.second == id) {
            alarms_.erase(it);
            return;
        }
}

size_t ManualClock::pendingAlarms() const {
    std::lock_guard<std::mutex> g(alarmLock_);
    return alarms_.size();
}

void ManualClock::runUntil(SysTime t) {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(alarmLock_);
            if (alarms_.empty() || alarms_.begin()->first.first > t) break;
            auto it = alarms_.begin();
            if (it->first.first > now()) set(it->first.first);
            fn = std::move(it->second);
            alarms_.erase(it);
        }
        // Outside the lock: the alarm may add or cancel alarms.
        fn();
    }
    if (t > now()) set(t);
}

void ManualClock::setLocal(const CalendarTime& c) { set(fromDateTime(encodeDateTime(c))); }

}  // namespace kord
