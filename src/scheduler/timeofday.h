#pragma once
// Times of day as the scheduler keeps them (a fraction of a day, whole
// seconds), their text in the scheduler file, and the moment a time of day
// falls on for a given local date, daylight-saving changes included.
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace kord {

// The time-of-day part of a date-time, rounded to the whole second.
double timeOfDay(TDateTime t);
// The fraction of a day of h:m:s.
double timeOfDay(int h, int m, int s);

// "HH:MM:SS", 24-hour, whatever the regional format.
std::string formatTimeOfDay(double tod);
// Reads "H:MM", "H:MM:SS", each optionally followed by AM/PM (any case, with
// or without a space, also "a.m."), and the regional long time format of the
// process's locale. Anything else, or a field out of range, is nullopt.
std::optional<double> parseTimeOfDay(const std::string& text);

// The local date (whole days) of a moment.
TDateTime localDate(SysTime t);

// The moment the wall clock shows `tod` on local `date`, given in whole days.
// A time inside the hour skipped when the clock goes forward falls on the
// first moment after the gap. A time the clock shows twice when it goes back
// falls on the first showing that is after `after`, or on the first showing
// when both are not.
SysTime momentOf(TDateTime date, double tod, SysTime after);

}  // namespace kord
