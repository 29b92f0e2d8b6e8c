/*
 * Wraps one TScheduler. Its onScheduler callback is routed to event, which checks the channel
 * against the driver's count before calling drive, catching exceptions. Each edit forwards to the
 * scheduler and then calls changed, which logs a change of state, saves and notifies. loadevents
 * must come first: it records the folder that save writes to, and save does nothing until it has
 * run.
 */
#include "scheduler/service.h"

#include <exception>

#include "core/eventlog.h"
#include "scheduler/schedulerfile.h"

namespace kord {

SchedulerService::SchedulerService(Driver driver, std::unique_ptr<TWaitableTimer> timer)
    : driver_(std::move(driver)), sched_(std::move(timer)) {
    sched_.onScheduler = [this](int ch, bool start) { event(ch, start); };
}

// No firing during the scheduler member's own teardown can call event once this body has ended.
SchedulerService::~SchedulerService() { sched_.onScheduler = nullptr; }

void SchedulerService::event(int ch, bool start) {
    // A driver without channelCount gives 0, so every event is logged and dropped.
    const int count = driver_.channelCount ? driver_.channelCount() : 0;
    if (ch < 0 || ch >= count) {
        logevent("Scheduler: channel index " + std::to_string(ch) + " is not in use, " +
                 (start ? "start" : "stop") + " ignored");
        return;
    }
    try {
        if (driver_.drive) driver_.drive(ch, start);
    } catch (const std::exception& e) {
        // One channel that cannot start (its folder, say) must not end the
        // scheduling of every other channel for the rest of the run.
        logevent(std::string("Exception detected: ") + e.what());
    }
}

void SchedulerService::report(bool on) {
    shown_ = on;
    logevent(on ? "Scheduler turned ON." : "Scheduler turned OFF.");
}

void SchedulerService::loadevents(const std::string& folder) {
    folder_ = folder;
    SchedulerFileContents file;
    try {
        file = loadSchedulerFile(folder, sched_, ids());
    } catch (...) {
        // What was read stays; the file itself is saved aside by the loader.
        sched_.rebuild();
        loaded_ = true;
        throw;
    }
    loaded_ = true;
    sched_.setEnabled(file.enabled);
    // Only a change is logged. Since shown_ starts false, loading a file that leaves the switch
    // off logs nothing.
    if (sched_.enabled() != shown_) report(sched_.enabled());
}

void SchedulerService::save() {
    if (!loaded_) return;  // never overwrite a file that was not read
    try {
        saveSchedulerFile(folder_, sched_, ids());
    } catch (const std::exception& e) {
        logevent(std::string("Scheduler settings not saved: ") + e.what());
    }
}

void SchedulerService::changed() {
    if (sched_.enabled() != shown_) report(sched_.enabled());
    save();
    if (onChanged) onChanged();
}

void SchedulerService::setEnabled(bool on) {
    sched_.setEnabled(on);
    // Unlike changed, this logs the state even when it did not change.
    report(sched_.enabled());
    save();
    if (onChanged) onChanged();
}

void SchedulerService::addschedule(int ch, TDateTime start, TDateTime stop) {
    sched_.addschedule(ch, start, stop);
    changed();
}

void SchedulerService::editschedule(int num, int ch, TDateTime start, TDateTime stop) {
    sched_.editschedule(num, ch, start, stop);
    changed();
}

void SchedulerService::delschedule(int num) {
    sched_.delschedule(num);
    changed();
}

void SchedulerService::delchannel(int n) {
    sched_.delchannel(n);
    changed();
}

}  // namespace kord
