/*
 * Keeps the active alarms, each known by kind and subject, and turns repeated raise and clear
 * calls into one event each. raise and clear change the list first, then log, then call every
 * listener synchronously in the order they were added.
 */
#include "alarms/alarmboard.h"

#include <algorithm>
#include <chrono>

#include "core/eventlog.h"

namespace kord {

bool AlarmBoard::raise(AlarmKind kind, const std::string& subject, const std::string& text) {
    // Raising an alarm that is already active changes nothing, not even its text.
    if (active(kind, subject)) return false;
    const int64_t t = unixSeconds();
    // Wall time is kept for display and monotonic time for measuring how long the alarm stays
    // raised.
    active_.push_back({kind, subject, text, t, monoNow()});
    logevent(std::string("Alarm: ") + alarmKindName(kind) + " on " + subject + ": " + text);
    tell({kind, true, subject, text, 0, t});
    return true;
}

bool AlarmBoard::clear(AlarmKind kind, const std::string& subject) {
    auto it = std::find_if(active_.begin(), active_.end(),
                           [&](const Active& a) { return a.kind == kind && a.subject == subject; });
    if (it == active_.end()) return false;
    // Measured on the monotonic clock and clamped at 0.
    const int64_t seconds = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(monoNow() - it->raisedAt).count());
    active_.erase(it);
    logevent(std::string("Alarm cleared: ") + alarmKindName(kind) + " on " + subject + " after " +
             std::to_string(seconds) + " s");
    tell({kind, false, subject, {}, seconds, unixSeconds()});
    return true;
}

void AlarmBoard::clearUnless(AlarmKind kind, const std::function<bool(const std::string&)>& keep) {
    // Subjects are copied first because clear erases from active_, which would break this loop and
    // the references it holds.
    std::vector<std::string> gone;
    for (const Active& a : active_)
        if (a.kind == kind && !keep(a.subject)) gone.push_back(a.subject);
    for (const std::string& s : gone) clear(kind, s);
}

bool AlarmBoard::active(AlarmKind kind, const std::string& subject) const {
    return std::any_of(active_.begin(), active_.end(),
                       [&](const Active& a) { return a.kind == kind && a.subject == subject; });
}

void AlarmBoard::tell(const AlarmEvent& e) {
    for (const Listener& l : listeners_) l(e);
}

}  // namespace kord
