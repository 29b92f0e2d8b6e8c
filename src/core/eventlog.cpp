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
    // One event, one line: a control character in the text (a name read from
    // a file, a library's message) is written as an escape, so no text can
    // end its line early or forge the next one.
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            line += "\\x";
            line += hex[u >> 4];
            line += hex[u & 15];
        }
    }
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
