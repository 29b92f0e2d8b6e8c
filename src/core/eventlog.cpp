#include "core/eventlog.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

#include "platform/clock.h"
#include "platform/postqueue.h"

namespace kord {

std::string makeLogLine(TDateTime t, std::string_view text) {
    const std::tm tm = toTm(t);
    char date[64], time[64];
    if (!std::strftime(date, sizeof date, "%x", &tm)) date[0] = 0;
    if (!std::strftime(time, sizeof time, "%X", &tm)) time[0] = 0;
    std::string line;
    line.reserve(40 + text.size());
    line += date;
    line += " @ ";
    line += time;
    line += "; ";
    line += text;
    return line;
}

LoggedLine loggedLine(const Message& m) {
    const TDateTime when = toDateTime(SysTime(SysTime::duration(m.time)));
    return {makeLogLine(when, m.text), when};
}

void logevent(std::string_view text) noexcept {
    try {
        Message m;
        m.id = MessageId::Logging;
        m.text = text;
        // The wall clock itself, not a time held on this thread for a batch
        // of audio (that lies up to a batch's length in the past).
        if (mainQueue().postStamped(
                std::move(m), [](Message& msg) { msg.time = clock().now().time_since_epoch().count(); }))
            return;
    } catch (...) {
    }
    // Standard error needs no memory of ours; once is enough to say it.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        static const char msg[] =
            "kord: a log line could not be posted (out of memory); later losses are not said\n";
        [[maybe_unused]] ssize_t n = ::write(2, msg, sizeof msg - 1);
    }
}

}  // namespace kord
