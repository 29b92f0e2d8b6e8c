#pragma once
// The rules a naming mask and a channel name must keep: the naming dialog
// checks them when a mask is entered, the settings loader when the file is
// read, and expandmask for the name it builds.
#include <string>

namespace kord {

// The characters that may not appear in a mask; expandmask turns them into
// "_" in the names it builds.
inline constexpr char kIllegalNameChars[] = {'/', ':', '*', '?', '"', '<', '>', '|'};

// True when a relative name has a ".." step or starts with a separator: it
// would put a file outside its folder.
bool leavesFolder(const std::string& relative);

enum class MaskProblem { None, IllegalCharacter, NoChannelName };
// Which of the naming dialog's messages applies to a mask, in the dialog's
// order. A mask that would leave its folder gets the first message; an empty
// mask the second.
MaskProblem validateMask(const std::string& mask);
// The message shown for a problem ("" for None).
const char* maskProblemText(MaskProblem p);

}  // namespace kord
