#pragma once
// The program's one scheduler with its file and its channel driver, as the
// engine owns it: loaded at start-up, run, saved at exit. The headless
// recorder and the windows share it; the scheduler window is a view of it.
//
// What it adds to TScheduler:
// - the switch as the user sees it: every change of the engine's state is
//   logged as "Scheduler turned ON." / "Scheduler turned OFF.", and switching
//   on or off by hand always logs the resulting state;
// - the file is written (whole, by rename) after every change of the
//   schedules or the switch, so a crash or power cut keeps them;
// - events for a channel that is not in use are logged and dropped; an error
//   while starting or stopping one channel is logged and the scheduler goes
//   on with the next event.
//
// Threads: main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/scheduler.h"

namespace kord {

class SchedulerService {
public:
    struct Driver {
        std::function<int()> channelCount;              // channels in use
        std::function<void(int ch, bool start)> drive;  // press or release channel ch
        // The identity of each channel row in use, by place (empty: none;
        // the file then goes by places).
        std::function<std::vector<int32_t>()> channelIds;
    };

    explicit SchedulerService(Driver driver, std::unique_ptr<TWaitableTimer> timer = nullptr);
    ~SchedulerService();
    SchedulerService(const SchedulerService&) = delete;
    SchedulerService& operator=(const SchedulerService&) = delete;

    // Start-up: reads the file in `folder` and switches on when it says so.
    // A file that cannot be read raises (after logging nothing: the caller
    // reports it); the schedules read so far stay.
    void loadevents(const std::string& folder);
    // Exit: writes the file (errors are logged).
    void save();

    // The switch, by hand: logs the resulting state.
    void setEnabled(bool on);
    bool enabled() const { return sched_.enabled(); }

    void addschedule(int ch, TDateTime start, TDateTime stop);
    void editschedule(int num, int ch, TDateTime start, TDateTime stop);
    void delschedule(int num);
    // Channel n left the channel table.
    void delchannel(int n);

    int getcount() const { return sched_.getcount(); }
    TSchedule getschedule(int num) const { return sched_.getschedule(num); }
    TScheduler& scheduler() { return sched_; }

    // Called after every change (a window refreshes its list).
    std::function<void()> onChanged;

private:
    void event(int ch, bool start);
    void changed();  // reports a state change, saves, notifies
    void report(bool on);
    std::vector<int32_t> ids() const { return driver_.channelIds ? driver_.channelIds() : std::vector<int32_t>{}; }

    Driver driver_;
    TScheduler sched_;
    std::string folder_;
    bool loaded_ = false;
    bool shown_ = false;  // the state last reported
};

}  // namespace kord
