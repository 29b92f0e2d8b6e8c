#include "recording/naming.h"

#include <cstdio>

namespace kord {

namespace {

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr char kIllegal[] = {'/', ':', '*', '?', '"', '<', '>', '|'};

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
        for (char bad : kIllegal)
            if (ch == bad) ch = '_';
    return r;
}

MaskProblem validateMask(const std::string& mask) {
    for (char bad : kIllegal)
        if (mask.find(bad) != std::string::npos) return MaskProblem::IllegalCharacter;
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
