#include "recording/streamclock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace kord {

namespace {

// Local midnight at the start of the day of `t`.
std::time_t midnightOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The local midnight that follows the one at `midnight`.
std::time_t nextMidnight(std::time_t midnight) {
    std::tm tm{};
    localtime_r(&midnight, &tm);
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

FrameOrigin originOf(const StreamPosition& p) {
    const int64_t rate = std::max(1, p.rate);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(p.anchor.time_since_epoch()).count();
    // Whole seconds down (also before 1970), the rest in nanoseconds.
    int64_t secs = ns / 1000000000, frac = ns % 1000000000;
    if (frac < 0) {
        frac += 1000000000;
        --secs;
    }
    std::time_t day = midnightOf(static_cast<std::time_t>(secs));
    // The anchor's offset into its day, to the nearest sample, then the
    // frames after it.
    int64_t ref = (secs - static_cast<int64_t>(day)) * rate + (frac * rate + 500000000) / 1000000000 +
                  std::max<int64_t>(0, p.frame);
    for (;;) {
        const std::time_t next = nextMidnight(day);
        const int64_t daySamples = static_cast<int64_t>(next - day) * rate;
        if (daySamples <= 0 || ref < daySamples) break;
        ref -= daySamples;
        day = next;
    }
    FrameOrigin o;
    o.timeReference = static_cast<uint64_t>(ref);
    std::tm d{};
    localtime_r(&day, &d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    o.date = buf;
    const std::time_t at = day + static_cast<std::time_t>(ref / rate);
    std::tm t{};
    localtime_r(&at, &t);
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    o.time = buf;
    return o;
}

uint64_t rescaleReference(uint64_t reference, int fromRate, int toRate) {
    if (fromRate <= 0 || toRate <= 0 || fromRate == toRate) return reference;
    const auto from = static_cast<unsigned __int128>(fromRate);
    return static_cast<uint64_t>((static_cast<unsigned __int128>(reference) * static_cast<unsigned>(toRate) +
                                  from / 2) /
                                 from);
}

}  // namespace kord
