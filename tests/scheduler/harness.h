#pragma once
// A scheduler on simulated time in the Europe/Berlin zone (which has both
// daylight-saving changes), with every channel start and stop written down as
// "<local date and time> start|stop <channel>".
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/postqueue.h"
#include "scheduler/service.h"
#include "scheduler/timeofday.h"
#include "testsupport.h"

namespace kord::test {

inline void useBerlinTime() {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

inline std::string localText(SysTime t) {
    const time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
    return buf;
}

inline double at(int h, int m, int s = 0) { return timeOfDay(h, m, s); }

// The log lines posted so far (and taken off the main queue): their texts,
// which the main thread would date.
inline std::vector<std::string> takeLogLines() {
    std::vector<std::string> out;
    for (Message& m : drainMainQueue())
        if (m.id == MessageId::Logging) out.push_back(m.text);
    return out;
}

class Harness {
public:
    explicit Harness(const CalendarTime& start, int channels = 4)
        : time_(start),
          channels_(channels),
          service_(
              {[this] { return channels_; },
               [this](int ch, bool on) {
                   trace.push_back(localText(sysNow()) + (on ? " start " : " stop ") + std::to_string(ch));
               }},
              makeSimulatedTimer(time_.clock())) {
        drainMainQueue();
    }
    ~Harness() { drainMainQueue(); }

    SchedulerService& service() { return service_; }
    TScheduler& sched() { return service_.scheduler(); }
    ManualClock& clock() { return time_.clock(); }
    void runUntil(const CalendarTime& c) { clock().runUntil(fromDateTime(encodeDateTime(c))); }
    void runHours(int h) { clock().runFor(std::chrono::hours(h)); }
    void setChannels(int n) { channels_ = n; }

    std::vector<std::string> trace;

private:
    SimulatedTime time_;
    int channels_;
    SchedulerService service_;
};

}  // namespace kord::test
