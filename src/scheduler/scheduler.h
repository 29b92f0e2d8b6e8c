#pragma once
// TScheduler: daily start and stop times per channel. The schedules become a
// list of start and stop events sorted by time of day; one timer is armed for
// the next event, and when it fires every event due at that moment is raised
// (onScheduler) in list order, then the timer is armed for the event after
// them (after the day's last, for tomorrow's first).
//
// Threads: main thread only. The timer hands its firings over to it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "scheduler/wtimer.h"

namespace kord {

struct TSchedule {
    int32_t channel = 0;
    double start = 0;  // time of day, fraction of a day
    double stop = 0;
    bool operator==(const TSchedule&) const = default;
};

struct SchedulerEventEntry {
    double time = 0;
    bool action = false;  // true: start the channel
    int32_t channel = 0;
};

// Whether `now` (a time of day) lies inside the schedule's window. Both bounds
// are strict; a window whose stop is not after its start runs over midnight.
bool insideWindow(const TSchedule& sc, double now);

class TScheduler {
public:
    using SchedulerEvent = std::function<void(int ch, bool action)>;
    using ESchedulerEvent = std::function<void(SysTime due)>;

    // Without a timer, the timer of the process's clock (makeClockTimer).
    explicit TScheduler(std::unique_ptr<TWaitableTimer> timer = nullptr);
    ~TScheduler();
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    SchedulerEvent onScheduler;
    ESchedulerEvent onEScheduler;

    // Only the time of day of start and stop is kept.
    void addschedule(int ch, TDateTime start, TDateTime stop);
    void addscheduleex(int ch, TDateTime start, TDateTime stop);
    void editschedule(int num, int ch, TDateTime start, TDateTime stop);
    void delschedule(int num);
    void delchannel(int num);
    TSchedule getschedule(int num) const { return schedules_.at(static_cast<size_t>(num)); }
    int getcount() const { return static_cast<int>(schedules_.size()); }

    void checkevent(const TSchedule& sc);
    bool enabled() const { return active_; }
    void setEnabled(bool on);

    // Rebuilds the sorted events from the schedules (after a load).
    void rebuild();

    // For tests and diagnostics.
    const std::vector<SchedulerEventEntry>& events() const { return events_; }
    SysTime armedFor() const { return due_; }

private:
    void cancel();
    void arm();
    void armAt(size_t index, TDateTime date, SysTime after);
    void fired();

    std::unique_ptr<TWaitableTimer> timer_;
    std::vector<TSchedule> schedules_;
    std::vector<SchedulerEventEntry> events_;
    bool active_ = false;
    int signaleditem_ = 0;
    double expectedtime_ = 0;
    TDateTime dueDate_ = 0;  // the local date the timer is armed for
    SysTime due_{};
};

}  // namespace kord
