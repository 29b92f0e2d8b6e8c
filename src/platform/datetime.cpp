/*
 * Converts the day-count date-time to and from calendar fields, local wall-clock time points and
 * typed text. Every conversion passes through a signed millisecond count since 1899-12-30, which
 * stays continuous across zero where the stored double does not. Day numbers map to civil dates
 * through two routines counting from 1970, and differences and additions work on that count.
 */
#include "platform/datetime.h"

#include <cstdio>

#include <cmath>
#include <ctime>

namespace kord {

namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // falls last in the year.
    y -= m <= 2;
    // Eras are 400-year blocks of 146097 days; the subtraction makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// The day number of date-time zero, which encodeDateTime subtracts and decodeDateTime adds back.
const int64_t kEpochOffsetDays = daysFromCivil(1899, 12, 30);  // relative to 1970

// A date-time as a signed count of milliseconds since 1899-12-30 00:00. Negative
// date-times keep a positive time-of-day fraction (-1.25 is 1899-12-29 06:00).
int64_t toLinearMs(TDateTime t) {
    double days = std::trunc(t);
    double frac = std::fabs(t - days);
    // A fraction that rounds up to a whole day yields 86400000, which decodeDateTime's division
    // carries into the next date.
    int64_t ms = std::llround(frac * kMsPerDay);
    return static_cast<int64_t>(days) * 86400000LL + ms;
}

TDateTime fromLinearMs(int64_t ms) {
    // Floor division, so the remainder is always 0..86399999: -64800000 gives days -1 and rem
    // 21600000, returned as -1.25.
    int64_t days = ms >= 0 ? ms / 86400000LL : -((-ms + 86400000LL - 1) / 86400000LL);
    int64_t rem = ms - days * 86400000LL;
    double frac = static_cast<double>(rem) / kMsPerDay;
    return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

}  // namespace

TDateTime encodeDateTime(const CalendarTime& c) {
    int64_t days = daysFromCivil(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)) -
                   kEpochOffsetDays;
    int64_t ms = ((c.hour * 60LL + c.minute) * 60LL + c.second) * 1000LL + c.millisecond;
    // For 1900-01-01 12:00:00, days is 2 and ms is 43200000, so the result is 2.5.
    return fromLinearMs(days * 86400000LL + ms);
}

CalendarTime decodeDateTime(TDateTime t) {
    int64_t ms = toLinearMs(t);
    int64_t days = ms >= 0 ? ms / 86400000LL : -((-ms + 86400000LL - 1) / 86400000LL);
    int64_t rem = ms - days * 86400000LL;
    CalendarTime c;
    civilFromDays(days + kEpochOffsetDays, c.year, c.month, c.day);
    c.hour = static_cast<int>(rem / 3600000);
    c.minute = static_cast<int>(rem / 60000 % 60);
    c.second = static_cast<int>(rem / 1000 % 60);
    c.millisecond = static_cast<int>(rem % 1000);
    return c;
}

int dayOfWeek(TDateTime t) {
    int64_t ms = toLinearMs(t);
    // Days are rounded down so a negative date-time counts as the day it falls in; day -1 gives
    // ((4 % 7) + 7) % 7 = 4, a Friday (5).
    int64_t days = ms >= 0 ? ms / 86400000LL : -((-ms + 86400000LL - 1) / 86400000LL);
    // 1899-12-30 was a Saturday (6).
    int64_t w = ((days + 5) % 7 + 7) % 7;  // 0 = Monday
    return static_cast<int>(w) + 1;
}

TDateTime toDateTime(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
    // Rounds down for times before 1970: -1 ms gives second -1 and a millisecond part of 999.
    std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    int msPart = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    CalendarTime c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, msPart};
    return encodeDateTime(c);
}

std::tm toTm(TDateTime t) {
    CalendarTime c = decodeDateTime(t);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // Monday to Saturday keep 1 to 6 and Sunday's 7 becomes 0, as struct tm counts.
    tm.tm_wday = dayOfWeek(t) % 7;
    tm.tm_isdst = -1;
    return tm;
}

std::chrono::system_clock::time_point fromDateTime(TDateTime t) {
    std::tm tm = toTm(t);
    // mktime reads the fields as local time and, with tm_isdst -1, decides daylight saving itself;
    // the milliseconds, which struct tm cannot hold, are added after.
    std::time_t secs = mktime(&tm);
    return std::chrono::system_clock::from_time_t(secs) +
           std::chrono::milliseconds(decodeDateTime(t).millisecond);
}

int64_t millisecondsBetween(TDateTime a, TDateTime b) { return toLinearMs(b) - toLinearMs(a); }

int64_t secondsBetween(TDateTime a, TDateTime b) {
    int64_t ms = millisecondsBetween(a, b);
    // The sign is dropped before truncating, so -1500 ms and 1500 ms both give 1.
    return (ms < 0 ? -ms : ms) / 1000;
}

int64_t daysBetween(TDateTime a, TDateTime b) {
    int64_t ms = millisecondsBetween(a, b);
    return (ms < 0 ? -ms : ms) / 86400000LL;
}

TDateTime addMilliseconds(TDateTime t, int64_t ms) { return fromLinearMs(toLinearMs(t) + ms); }

bool parseLocalTime(const std::string& text, TDateTime& t) {
    CalendarTime c;
    char tail = 0;
    // A seventh conversion succeeds only when text follows the seconds, so anything but exactly
    // six fields is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &c.year, &c.month, &c.day, &c.hour, &c.minute,
                    &c.second, &tail) != 6)
        return false;
    if (c.year < 1900 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 ||
        c.second > 59 || c.hour < 0 || c.minute < 0 || c.second < 0)
        return false;
    t = encodeDateTime(c);
    // A day the month does not have (the 31st of April) comes back as another.
    const CalendarTime back = decodeDateTime(t);
    return back.year == c.year && back.month == c.month && back.day == c.day;
}

}  // namespace kord
