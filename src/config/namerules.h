#pragma once
// The rules a naming mask, a channel name and a recording folder must keep:
// the naming and channel dialogs check them when the user enters them, the
// settings loader when the file is read, and expandmask for the name it builds.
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

struct config;

enum class ChannelNameProblem { None, Blank, Duplicate, Unusable };
// Which of the channel dialog's refusals applies to a name, in the dialog's
// order: blank (nothing but white space once trimmed), the same name as
// another channel in use compared without regard to case (the name as typed,
// not trimmed; the row `self` is skipped, -1 for a new channel), or a name no
// recording could be filed under (a ".." step, a leading folder separator, a
// control character). Characters that expandmask turns into "_" are accepted.
// `rows` (when not -1) compares with only that many first rows instead of
// those in use: the settings loader keeps the first of two names alike.
ChannelNameProblem validateChannelName(const config& c, const std::string& name, int self, int rows = -1);
const char* channelNameProblemText(ChannelNameProblem p);
// True when two channel names are the same without regard to case (full
// Unicode upper-casing of UTF-8 text).
bool sameChannelName(const std::string& a, const std::string& b);

// Why recordings cannot be written into `folder` ("" when they can): it is
// not an absolute path, it is not an existing folder, or this user may not
// create files in it.
std::string recordingFolderProblem(const std::string& folder);

}  // namespace kord
