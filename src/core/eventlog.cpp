#include "core/eventlog.h"

#include <ctime>
#include <stdexcept>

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

void logevent(std::string_view text) {
    Message m;
    m.id = MessageId::Logging;
    m.text = makeLogLine(now(), text);
    if (!mainQueue().post(std::move(m))) throw std::runtime_error("Could not post a log line: out of memory");
}

}  // namespace kord
