#pragma once
// File names from masks: date and time fields of a recording's start and the
// channel name. The mask's backslash separates folders.
#include <string>

#include "platform/datetime.h"

namespace kord {

// The descriptor files' fixed mask: filed by year, month and day.
inline constexpr const char* kDescriptorMask = "%yy%\\%mn%\\%dd%\\%hh%-%nn%-%ss%-%name%";

// Expands every variable (case-sensitive, in a fixed order, the channel name
// last and never expanded itself), then replaces each illegal file-name
// character by "_". Folder separators stay backslashes; see toNativePath.
std::string expandmask(const std::string& name, const std::string& mask, TDateTime time);

enum class MaskProblem { None, IllegalCharacter, NoChannelName };
// Which of the naming dialog's messages applies to a mask, in the dialog's order.
MaskProblem validateMask(const std::string& mask);
// The message shown for a problem ("" for None).
const char* maskProblemText(MaskProblem p);

}  // namespace kord
