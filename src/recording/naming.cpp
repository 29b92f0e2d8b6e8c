#include "recording/naming.h"

#include <cstdio>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/utf16.h"
#include "recording/korddata.h"

namespace kord {

namespace {

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

}  // namespace

std::string expandmask(const std::string& name, const std::string& mask, TDateTime time) {
    CalendarTime c = decodeDateTime(time);
    char year[8];
    std::snprintf(year, sizeof year, "%04d", c.year);
    std::string r = mask;
    replaceAll(r, "%yy%", year);
    replaceAll(r, "%mm%", kMonths[c.month - 1]);
    replaceAll(r, "%dd%", two(c.day));
    replaceAll(r, "%ys%", std::string(year + 2, 2));
    replaceAll(r, "%mn%", two(c.month));
    replaceAll(r, "%dw%", kDays[dayOfWeek(time) - 1]);
    replaceAll(r, "%hh%", two(c.hour));
    replaceAll(r, "%nn%", two(c.minute));
    replaceAll(r, "%ss%", two(c.second));
    replaceAll(r, "%name%", name);
    for (char& ch : r)
        for (char bad : kIllegalNameChars)
            if (ch == bad) ch = '_';
    // A name reaches the file system and, as UTF-16, the descriptor: bytes
    // that are not UTF-8 become U+FFFD in both alike, so the descriptor's path
    // is the file's.
    r = utf16ToUtf8(utf8ToUtf16(r));
    // A channel name or mask with a ".." step, or one that starts at the root,
    // would put the file outside its folder.
    if (r.empty()) throw std::invalid_argument(maskProblemText(MaskProblem::NoChannelName));
    if (leavesFolder(r))
        throw std::invalid_argument(std::string(maskProblemText(MaskProblem::IllegalCharacter)) + " " + r);
    return r;
}

std::string recordingPathProblem(const std::string& name, const std::string& folder, const std::string& mask) {
    std::string rel;
    try {
        rel = expandmask(name, mask, encodeDateTime({2000, 12, 31, 23, 59, 59, 0}));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    std::string path = toNativePath(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += toNativePath(rel) + "-99.wav";
    const size_t n = utf16Length(path);
    if (n <= static_cast<size_t>(kFilePathUnits)) return {};
    return "The recording path of channel " + name + " would be " + std::to_string(n) + " characters, more than the " +
           std::to_string(kFilePathUnits) +
           " a recording's descriptor holds. Shorten its folder, its name or the naming mask: " + path;
}

}  // namespace kord
