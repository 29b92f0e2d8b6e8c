#include "scheduler/timeofday.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kord {

namespace {

constexpr int kSecondsPerDay = 86400;

int secondsOf(double tod) {
    int s = static_cast<int>(std::lround(tod * kSecondsPerDay));
    if (s >= kSecondsPerDay) s -= kSecondsPerDay;
    if (s < 0) s = 0;
    return s;
}

std::string lower(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '.' && c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<double> parseClockDigits(const std::string& text) {
    int h = 0, m = 0, s = 0, used = 0;
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    if (std::sscanf(p, "%2d:%2d:%2d%n", &h, &m, &s, &used) != 3) {
        s = 0;
        if (std::sscanf(p, "%2d:%2d%n", &h, &m, &used) != 2) return std::nullopt;
    }
    const std::string rest = lower(p + used);
    if (rest == "am" || rest == "pm") {
        if (h < 1 || h > 12) return std::nullopt;
        h = h % 12 + (rest == "pm" ? 12 : 0);
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
    return timeOfDay(h, m, s);
}

// The local broken-down time of a moment.
std::tm localTm(time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool shows(time_t t, const CalendarTime& c, int secs) {
    const std::tm tm = localTm(t);
    return tm.tm_year + 1900 == c.year && tm.tm_mon + 1 == c.month && tm.tm_mday == c.day &&
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec == secs;
}

}  // namespace

double timeOfDay(int h, int m, int s) { return (h * 3600 + m * 60 + s) / double(kSecondsPerDay); }

double timeOfDay(TDateTime t) {
    const double frac = t - std::floor(t);
    return secondsOf(frac) / double(kSecondsPerDay);
}

std::string formatTimeOfDay(double tod) {
    const int s = secondsOf(tod);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

std::optional<double> parseTimeOfDay(const std::string& text) {
    if (auto t = parseClockDigits(text)) return t;
    // The regional long time format (a file written where that was not the
    // 24-hour form, read back where it still is).
    for (const char* fmt : {"%X", "%r", "%T"}) {
        std::tm tm{};
        const char* end = strptime(text.c_str(), fmt, &tm);
        if (end && *end == '\0') return timeOfDay(tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return std::nullopt;
}

TDateTime localDate(SysTime t) { return std::floor(toDateTime(t)); }

SysTime momentOf(TDateTime date, double tod, SysTime after) {
    const CalendarTime day = decodeDateTime(std::floor(date) + 0.5);  // noon: clear of rounding
    const int secs = secondsOf(tod);
    // Try the wall-clock time as standard and as summer time; keep those that
    // show the asked time on the asked day.
    time_t found[2];
    int n = 0;
    for (int dst : {1, 0}) {
        std::tm tm{};
        tm.tm_year = day.year - 1900;
        tm.tm_mon = day.month - 1;
        tm.tm_mday = day.day;
        tm.tm_hour = secs / 3600;
        tm.tm_min = secs / 60 % 60;
        tm.tm_sec = secs % 60;
        tm.tm_isdst = dst;
        const time_t t = mktime(&tm);
        if (t == static_cast<time_t>(-1)) continue;
        if (shows(t, CalendarTime{day.year, day.month, day.day}, secs) && (n == 0 || found[0] != t))
            found[n++] = t;
    }
    if (n == 2 && found[1] < found[0]) std::swap(found[0], found[1]);
    if (n > 0) {
        const time_t afterT = std::chrono::system_clock::to_time_t(after);
        time_t pick = found[0];
        if (n == 2 && found[0] <= afterT && found[1] > afterT) pick = found[1];
        return std::chrono::system_clock::from_time_t(pick);
    }
    // Skipped by a clock going forward: the first second whose local time is
    // past the asked time on that day is the end of the gap. Search the day's
    // seconds from a moment before the gap.
    std::tm tm{};
    tm.tm_year = day.year - 1900;
    tm.tm_mon = day.month - 1;
    tm.tm_mday = day.day;
    tm.tm_isdst = -1;
    time_t lo = mktime(&tm);  // local midnight (or close to it)
    time_t hi = lo + 2 * kSecondsPerDay;
    auto before = [&](time_t t) {
        const std::tm l = localTm(t);
        const int ymd = (l.tm_year + 1900) * 10000 + (l.tm_mon + 1) * 100 + l.tm_mday;
        const int want = day.year * 10000 + day.month * 100 + day.day;
        if (ymd != want) return ymd < want;
        return l.tm_hour * 3600 + l.tm_min * 60 + l.tm_sec < secs;
    };
    while (lo + 1 < hi) {
        const time_t mid = lo + (hi - lo) / 2;
        if (before(mid))
            lo = mid;
        else
            hi = mid;
    }
    return std::chrono::system_clock::from_time_t(hi);
}

}  // namespace kord
