#include "core/eventlog.h"

#include <ctime>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/postqueue.h"

namespace kord {

std::string makeLogLine(TDateTime t, std::string_view text) {
    CalendarTime c = decodeDateTime(t);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_wday = dayOfWeek(t) % 7;
    tm.tm_isdst = -1;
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
