#pragma once
// File names from masks: date and time fields of a recording's start and the
// channel name. The mask's backslash separates folders.
#include <string>

#include "config/namerules.h"
#include "platform/datetime.h"

namespace kord {

// The descriptor files' fixed mask: filed by year, month and day.
inline constexpr const char* kDescriptorMask = "%yy%\\%mn%\\%dd%\\%hh%-%nn%-%ss%-%name%";

// Expands every variable (case-sensitive, in a fixed order, the channel name
// last and never expanded itself), then replaces each illegal file-name
// character by "_", and repairs bytes that are not UTF-8 (as U+FFFD). Folder
// separators stay backslashes; see toNativePath. A result that would leave
// its folder (a ".." step, or a leading separator) is refused: throws
// std::invalid_argument with the first validation message and the name.
std::string expandmask(const std::string& name, const std::string& mask, TDateTime time);

// Why a channel of this name in this folder could not record under this
// mask: its longest file path (a second recording within a second, numbered)
// would not fit a descriptor, or the mask would leave the folder. "" when it
// can. Checked where a channel is set up, so the user hears of it there and
// not from a channel that never records.
std::string recordingPathProblem(const std::string& name, const std::string& folder, const std::string& mask);

}  // namespace kord
