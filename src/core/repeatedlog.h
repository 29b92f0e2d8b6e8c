#pragma once
// Diagnostics that can come again and again (a slow driver period on every
// pass at 64 channels, a card that goes away and comes back every few
// seconds) would bury every other line of the log. Each is logged at once
// the first time; what follows of the same kind about the same subject (a
// card) within a minute is only counted, and said at most once a minute as
// its latest text with the count: "<text> (N times in the last minute)".
// A kind that stays quiet for a minute starts over: its next line is logged
// at once again.
//
// Summaries of one subject come out together, in the order their latest
// occurrences happened, so the last line about a card tells its latest
// state ("is back" after "is unavailable", or the other way round).
//
// Time comes from the process clock (platform/clock.h), so tests walk through
// minutes without sleeping.
//
// Threads: any, but not a real-time callback: it takes a lock and may log.
// A real-time path counts with atomics of its own and leaves the saying to
// a thread of the card (see the capture devices).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/clock.h"

namespace kord {

class RepeatedLog {
public:
    explicit RepeatedLog(std::chrono::seconds interval = std::chrono::seconds(60)) : interval_(interval) {}

    // Logs `text`, or counts it when a line of this kind about this subject
    // was logged less than the interval ago. `times` > 1 says it happened that
    // often since the last call (all but the first are counted).
    void log(std::string_view kind, std::string_view subject, std::string text, uint64_t times = 1);
    // Says the counts whose minute is over. Cheap when none is waiting: the
    // threads that log call it on every round.
    void flush();
    // Says at once what is counted about `subject`, and forgets it: the
    // subject's stream stops, so its counts are said before that.
    void finish(std::string_view subject);

private:
    struct Key {
        std::string subject, kind;
        bool operator<(const Key& o) const { return std::tie(subject, kind) < std::tie(o.subject, o.kind); }
    };
    struct State {
        MonoTime since;   // when the last line of this key was said
        MonoTime latest;  // the last occurrence
        uint64_t count = 0;
        std::string text;  // the latest counted text
    };
    using Map = std::map<Key, State>;

    // With the lock held.
    // Says the counted keys of every subject that has one due (of
    // `onlySubject` alone when given; every counted one with `all`), and
    // forgets keys that stayed quiet for the interval.
    void sayDue(MonoTime now, const std::string* onlySubject, bool all);
    void say(State& s, MonoTime now);
    // The interval has passed since the key's last line.
    bool quietFor(const State& s, MonoTime now) const;
    void updateNextDue();

    const std::chrono::seconds interval_;
    std::mutex m_;
    Map keys_;
    // Monotonic ticks at which the next count is due; max when none waits.
    std::atomic<int64_t> nextDue_{INT64_MAX};
};

// The log of the process's repeating diagnostics.
RepeatedLog& repeatedLog();

}  // namespace kord
