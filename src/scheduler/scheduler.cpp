#include "scheduler/scheduler.h"

#include <algorithm>
#include <stdexcept>

#include "core/eventlog.h"
#include "scheduler/timeofday.h"

namespace kord {

bool insideWindow(const TSchedule& sc, double now) {
    if (sc.stop > sc.start) return sc.start < now && now < sc.stop;
    return now > sc.start || now < sc.stop;
}

TScheduler::TScheduler(std::unique_ptr<TWaitableTimer> timer)
    : timer_(timer ? std::move(timer) : makeClockTimer()) {
    timer_->setOnTimer([this] { fired(); });
}

TScheduler::~TScheduler() {
    timer_->setOnTimer(nullptr);
    timer_->Stop();
}

void TScheduler::cancel() { timer_->Stop(); }

void TScheduler::addscheduleex(int ch, TDateTime start, TDateTime stop) {
    schedules_.push_back({ch, timeOfDay(start), timeOfDay(stop)});
}

void TScheduler::addschedule(int ch, TDateTime start, TDateTime stop) {
    cancel();
    addscheduleex(ch, start, stop);
    if (active_) checkevent(schedules_.back());
    rebuild();
}

void TScheduler::editschedule(int num, int ch, TDateTime start, TDateTime stop) {
    if (num < 0 || num >= getcount()) throw std::out_of_range("No schedule " + std::to_string(num));
    cancel();
    TSchedule& sc = schedules_[static_cast<size_t>(num)];
    sc = {ch, timeOfDay(start), timeOfDay(stop)};
    if (active_) checkevent(sc);
    rebuild();
}

void TScheduler::delschedule(int num) {
    if (num < 0 || num >= getcount()) throw std::out_of_range("No schedule " + std::to_string(num));
    cancel();
    schedules_.erase(schedules_.begin() + num);
    if (schedules_.empty()) active_ = false;
    rebuild();
}

void TScheduler::delchannel(int num) {
    cancel();
    std::erase_if(schedules_, [num](const TSchedule& s) { return s.channel == num; });
    for (TSchedule& s : schedules_)
        if (s.channel > num) s.channel--;
    if (schedules_.empty()) active_ = false;
    rebuild();
}

void TScheduler::checkevent(const TSchedule& sc) {
    if (insideWindow(sc, timeOfDay(now())) && onScheduler) onScheduler(sc.channel, true);
}

void TScheduler::setEnabled(bool on) {
    if (!on) {
        cancel();
        active_ = false;
        return;
    }
    if (active_) return;
    if (schedules_.empty()) return;
    // A handler may change the schedules; walk a copy.
    const std::vector<TSchedule> copy = schedules_;
    for (const TSchedule& sc : copy) checkevent(sc);
    active_ = true;
    arm();
}

void TScheduler::rebuild() {
    events_.clear();
    for (const TSchedule& s : schedules_) {
        events_.push_back({s.start, true, s.channel});
        events_.push_back({s.stop, false, s.channel});
    }
    // At one moment the stops go before the starts, each in schedule order: a
    // window that ends where the next one of its channel begins hands over
    // without leaving the channel stopped, whichever schedule came first, and
    // a schedule whose start equals its stop keeps its channel running.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const SchedulerEventEntry& a, const SchedulerEventEntry& b) {
                         if (a.time != b.time) return a.time < b.time;
                         return !a.action && b.action;
                     });
    if (active_) arm();
}

void TScheduler::arm() {
    if (events_.empty()) return;
    const SysTime nowT = sysNow();
    const double tod = timeOfDay(toDateTime(nowT));
    const TDateTime today = localDate(nowT);
    for (size_t i = 0; i < events_.size(); ++i)
        if (events_[i].time > tod) return armAt(i, today, nowT);
    armAt(0, today + 1, nowT);
}

void TScheduler::armAt(size_t index, TDateTime date, SysTime after) {
    signaleditem_ = static_cast<int>(index);
    expectedtime_ = events_[index].time;
    dueDate_ = date;
    due_ = momentOf(date, expectedtime_, after);
    if (onEScheduler) onEScheduler(due_);
    active_ = true;
    timer_->Start(due_);
}

void TScheduler::fired() {
    if (!active_ || events_.empty()) return;
    const SysTime nowT = sysNow();
    if (due_ + std::chrono::minutes(1) < nowT) {
        // Far behind the clock (a machine suspended for hours, a clock set
        // forward): replaying what was slept through would leave a stub
        // recording per missed window. Start what should be running now, as
        // switching on does, and go on with the next event ahead.
        logevent("Scheduler: the timer fired " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(nowT - due_).count()) +
                 " s late; the events missed meanwhile are skipped");
        const std::vector<TSchedule> copy = schedules_;
        for (const TSchedule& sc : copy) checkevent(sc);
        if (active_) arm();
        return;
    }
    // The events due at this moment, in list order. A handler may change the
    // schedules (and so the events): take the due ones first.
    std::vector<SchedulerEventEntry> due;
    size_t i = static_cast<size_t>(signaleditem_);
    for (; i < events_.size() && events_[i].time == expectedtime_; ++i) due.push_back(events_[i]);
    // The next arming is the event after them on the date this firing was
    // for (not the date it is now: a firing handed over just after midnight
    // must not skip a day). Its moment may already be past by a little (two
    // events in the hour a spring-forward skips fall on one moment) and then
    // fires at once.
    if (i < events_.size())
        armAt(i, dueDate_, due_);
    else
        armAt(0, dueDate_ + 1, due_);
    for (const SchedulerEventEntry& e : due)
        if (onScheduler) onScheduler(e.channel, e.action);
}

}  // namespace kord
