/*
 * Checks names and folders, from the user or the settings file, before they become file names or
 * the places recordings go. Channel names are compared without regard to case by mapping both to
 * upper case in UTF-16. validateChannelName reports a blank name first, then a duplicate among the
 * rows in use, then a name that leaves the folder or holds control characters. validateMask
 * refuses illegal characters, folder escapes and control characters before it asks for "%name%".
 * Each problem has a message function that gives empty text for None.
 */
#include "config/namerules.h"

#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <filesystem>

#include "config/config.h"
#include "platform/safepath.h"
#include "platform/utf16.h"

namespace kord {

namespace {

// The upper-case mapping of the C.UTF-8 locale covers all of Unicode whatever
// locale the program runs in; without it only ASCII letters are mapped.
locale_t upperLocale() {
    // Created once, on first use; newlocale gives a null locale when C.UTF-8 is unavailable, and
    // upper then maps ASCII only.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

std::u16string upper(const std::string& s) {
    std::u16string u = utf8ToUtf16(s);
    const locale_t loc = upperLocale();
    for (char16_t& ch : u) {
        // Surrogate halves are left as they are: letters with case mappings
        // outside the first plane are too rare to matter for channel names.
        if (ch >= 0xD800 && ch <= 0xDFFF) continue;
        if (loc)
            ch = static_cast<char16_t>(towupper_l(static_cast<wint_t>(ch), loc));
        else if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char16_t>(ch - 'a' + 'A');
    }
    return u;
}

bool blank(const std::string& s) {
    // Only bytes up to the space count as empty, so a name of spaces or control bytes is blank;
    // UTF-8 bytes are all above 0x7F and count as content.
    for (unsigned char ch : s)
        if (ch > ' ') return false;
    return true;
}

bool hasControl(const std::string& s) {
    for (unsigned char ch : s)
        if (ch < ' ' || ch == 0x7f) return true;
    return false;
}

}  // namespace

bool sameChannelName(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

ChannelNameProblem validateChannelName(const config& c, const std::string& name, int self, int rows) {
    if (blank(name)) return ChannelNameProblem::Blank;
    // A negative count means the configured channel count; either is clamped to 0..kMaxChannels.
    // With rows = 3 and self = 3, as checkLoaded passes for row 3, only rows 0 to 2 are compared.
    const int inUse = std::max(0, std::min(rows < 0 ? c.chcount : rows, kMaxChannels));
    for (int i = 0; i < inUse; ++i)
        if (i != self && sameChannelName(name, c.channels[i].name)) return ChannelNameProblem::Duplicate;
    // A name that is both taken and unusable is reported as a duplicate.
    if (leavesFolder(name) || hasControl(name)) return ChannelNameProblem::Unusable;
    return ChannelNameProblem::None;
}

const char* channelNameProblemText(ChannelNameProblem p) {
    switch (p) {
        case ChannelNameProblem::Blank:
            return "Please enter channel name";
        case ChannelNameProblem::Duplicate:
            return "Channel with the same name already exists. Please select a different channel name.";
        case ChannelNameProblem::Unusable:
            return "Recordings cannot be named after this channel name: it may not contain \"..\" between "
                   "folder separators, start with a folder separator or contain control characters. Please "
                   "select a different channel name.";
        case ChannelNameProblem::None:
            break;
    }
    return "";
}

std::string recordingFolderProblem(const std::string& folder) {
    if (folder.empty() || folder.front() != '/')
        return "The folder \"" + folder + "\" is not an absolute path.";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return "The folder \"" + folder + "\" does not exist.";
    // Both rights are needed to create files in a directory.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "KORD may not write in the folder \"" + folder + "\".";
    return {};
}

bool leavesFolder(const std::string& relative) { return hasParentStep(relative) || startsAtRoot(relative); }

MaskProblem validateMask(const std::string& mask) {
    // Any one of these characters anywhere refuses the mask.
    for (char bad : kIllegalNameChars)
        if (mask.find(bad) != std::string::npos) return MaskProblem::IllegalCharacter;
    // A control character would end up in every recording's file name.
    if (leavesFolder(mask) || hasControl(mask)) return MaskProblem::IllegalCharacter;
    if (mask.find("%name%") == std::string::npos) return MaskProblem::NoChannelName;
    return MaskProblem::None;
}

const char* maskProblemText(MaskProblem p) {
    switch (p) {
        case MaskProblem::IllegalCharacter:
            return "File name contain one of illegal symbols: /,:,*,?,\",<,>,|. Please correct your input.";
        case MaskProblem::NoChannelName:
            return "Naming rule should contain at least channel name %name% variable. Please correct your "
                   "input.";
        case MaskProblem::None:
            break;
    }
    return "";
}

}  // namespace kord
