#pragma once
// The event log: the only way any thread writes a line for the user.
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace kord {

// "short date @ long time; text", date and time in the user's locale.
std::string makeLogLine(TDateTime t, std::string_view text);

// Main thread: the line and its date-time of a posted log message.
struct LoggedLine {
    std::string line;
    TDateTime when;
};
struct Message;
LoggedLine loggedLine(const Message& m);

// Any thread but a real-time one. Posts the text to the main thread (message
// Logging) with the clock's time, read as the post takes its place among all
// others, so lines reach the status log and the daily file in time order
// whichever threads log them; a time held for a batch of audio (HeldTime)
// does not date a line. Returns at once and never waits for the user
// interface.
// Never throws: a line that cannot be posted (out of memory) is lost, and the
// first such loss is said once on standard error, so no caller needs to guard
// its logging.
void logevent(std::string_view text) noexcept;

}  // namespace kord
