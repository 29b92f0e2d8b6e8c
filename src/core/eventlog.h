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
// Throws std::runtime_error only when the post itself fails (out of memory).
void logevent(std::string_view text);

}  // namespace kord
