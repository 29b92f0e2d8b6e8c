/*
 * Rate-limits repeated log lines per subject and kind: the first occurrence is logged at once,
 * later ones are only counted, and a summary with the count is logged once interval_ has passed
 * since the key's last line, on a later log or flush, or at once on finish. All state is under m_;
 * nextDue_ lets flush skip the lock until some summary can be due.
 */
#include "core/repeatedlog.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "core/eventlog.h"

namespace kord {

bool RepeatedLog::quietFor(const State& s, MonoTime now) const {
    // A clock that went back (a test swapping clocks) starts over too.
    return now - s.since >= interval_ || now < s.since;
}

void RepeatedLog::log(std::string_view kind, std::string_view subject, std::string text, uint64_t times) {
    if (times == 0) return;
    std::lock_guard g(m_);
    const MonoTime now = clock().monotonic();
    auto [it, fresh] = keys_.try_emplace(Key{std::string(subject), std::string(kind)});
    State& s = it->second;
    // For example, a fresh key logged with times 3 writes the text once and keeps a count of 2 for
    // its summary.
    if (fresh || (s.count == 0 && quietFor(s, now))) {
        logevent(text);
        s.since = s.latest = now;
        s.count = times - 1;
        s.text = std::move(text);
    } else {
        s.count += times;
        s.latest = now;
        s.text = std::move(text);
    }
    sayDue(now, nullptr, false);
    updateNextDue();
}

void RepeatedLog::flush() {
    // nextDue_ is INT64_MAX when nothing is counted, so this check without the lock returns at
    // once.
    if (clock().monotonic().time_since_epoch().count() < nextDue_.load(std::memory_order_acquire)) return;
    std::lock_guard g(m_);
    sayDue(clock().monotonic(), nullptr, false);
    updateNextDue();
}

void RepeatedLog::finish(std::string_view subject) {
    std::lock_guard g(m_);
    const std::string only(subject);
    sayDue(clock().monotonic(), &only, true);
    std::erase_if(keys_, [&](const auto& k) { return k.first.subject == only; });
    updateNextDue();
}

void RepeatedLog::sayDue(MonoTime now, const std::string* onlySubject, bool all) {
    std::set<std::string> due;
    for (const auto& [key, s] : keys_)
        if (s.count > 0 && (all || quietFor(s, now)) && (!onlySubject || key.subject == *onlySubject))
            due.insert(key.subject);
    for (const std::string& subject : due) {
        // Every count of the subject, oldest latest occurrence first, so its
        // last line is its latest news.
        std::vector<State*> counted;
        // Walks from the smallest key of the subject to the first key of another subject, which
        // takes all its kinds only when keys order by subject first.
        for (auto it = keys_.lower_bound(Key{subject, {}}); it != keys_.end() && it->first.subject == subject;
             ++it)
            if (it->second.count > 0) counted.push_back(&it->second);
        std::sort(counted.begin(), counted.end(),
                  [](const State* a, const State* b) { return a->latest < b->latest; });
        for (State* s : counted) say(*s, now);
    }
    // Keys with nothing counted are forgotten once quiet, so the same key seen later is fresh and
    // logged at once.
    std::erase_if(keys_, [&](const auto& k) { return k.second.count == 0 && quietFor(k.second, now); });
}

void RepeatedLog::say(State& s, MonoTime now) {
    // Whole minutes, at least one: with the regular flushes it is one.
    const double minutes = std::chrono::duration<double>(now - s.since).count() / 60.0;
    // Example: since 150 s ago gives 2.5 minutes, rounded to 3, so a count of 4 reads "(4 more
    // times in the last 3 minutes)".
    const long span = std::max(1L, std::lround(minutes));
    std::string text = s.text + " (";
    text += s.count == 1 ? std::string("once more") : std::to_string(s.count) + " more times";
    text += span == 1 ? " in the last minute)" : " in the last " + std::to_string(span) + " minutes)";
    logevent(text);
    s.since = now;
    s.count = 0;
}

void RepeatedLog::updateNextDue() {
    int64_t next = INT64_MAX;
    for (const auto& [key, s] : keys_)
        if (s.count > 0) next = std::min<int64_t>(next, (s.since + interval_).time_since_epoch().count());
    nextDue_.store(next, std::memory_order_release);
}

RepeatedLog& repeatedLog() {
    static RepeatedLog log;
    return log;
}

}  // namespace kord
