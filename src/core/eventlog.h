#pragma once
// The event log: the only way any thread writes a line for the user.
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace kord {

// "short date @ long time; text", date and time in the user's locale.
std::string makeLogLine(TDateTime t, std::string_view text);

// Any thread. Builds the line from the clock and posts it to the main thread
// (message 1036); returns at once and never waits for the user interface.
// Never throws: a line that cannot be posted (out of memory) is lost, and the
// first such loss is said once on standard error, so no caller needs to guard
// its logging.
void logevent(std::string_view text) noexcept;

}  // namespace kord
