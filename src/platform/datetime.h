#pragma once
// Date-time values as stored in descriptors and used throughout: a double
// counting days since 1899-12-30 00:00 local time, the fraction being the time
// of day. Conversions are exact to the millisecond.
#include <chrono>
#include <cstdint>
#include <ctime>

namespace kord {

using TDateTime = double;

struct CalendarTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool operator==(const CalendarTime&) const = default;
};

constexpr double kMsPerDay = 86400000.0;

TDateTime encodeDateTime(const CalendarTime& c);
// Rounds to the nearest millisecond.
CalendarTime decodeDateTime(TDateTime t);
// Monday = 1 .. Sunday = 7.
int dayOfWeek(TDateTime t);

// The calendar fields as a struct tm (for strftime and mktime; DST unknown).
std::tm toTm(TDateTime t);

// Local wall-clock conversions (the time zone of the process).
TDateTime toDateTime(std::chrono::system_clock::time_point tp);
std::chrono::system_clock::time_point fromDateTime(TDateTime t);
// "YYYY-MM-DD HH:MM:SS" (a local time, as people type it on a command line)
// into `t`; false when it is not one (the 31st of April included).
bool parseLocalTime(const std::string& text, TDateTime& t);

// Milliseconds from a to b (b - a), rounded to the nearest millisecond.
int64_t millisecondsBetween(TDateTime a, TDateTime b);
// Whole seconds between two moments, truncated, never negative.
int64_t secondsBetween(TDateTime a, TDateTime b);
// Whole days between two moments, truncated, never negative.
int64_t daysBetween(TDateTime a, TDateTime b);

TDateTime addMilliseconds(TDateTime t, int64_t ms);

}  // namespace kord
