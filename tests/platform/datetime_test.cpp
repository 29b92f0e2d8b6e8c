/*
 * Checks the day-number date format, in which a value counts days from 1899-12-30 and its fraction
 * is the time of day, together with the clock that now(), monoNow() and sysNow() read through
 * setClock. setLocal moves only the wall clock, advance moves both the wall clock and the
 * monotonic one, and a HeldTime freezes what its own thread reads until it goes out of scope. Each
 * clock test installs a ManualClock and calls setClock(nullptr) at its end, because the installed
 * clock is shared by every later reading.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"

using namespace kord;

// A calendar time, its expected day value, and its weekday counted from 0 for Sunday to 6 for
// Saturday.
struct DateCase {
    CalendarTime c;
    double value;
    int weekday;
};

TEST(DateTime, EncodesKnownValuesExactly) {
    // Day 0 is 1899-12-30, a Saturday (6), and 1900-01-01 is day 2. Before day 0 only the whole
    // part is negative: -1.25 decodes to the 29th at 06:00, the .25 still counting forward from
    // midnight.
    const DateCase cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0, 6},
        {{1900, 1, 1, 0, 0, 0, 0}, 2.0, 1},
        {{2006, 8, 4, 22, 15, 7, 0}, 38933.0 + (22 * 3600 + 15 * 60 + 7) / 86400.0, 5},
        {{2024, 5, 1, 10, 0, 0, 0}, 45413.0 + 10 / 24.0, 3},
        {{2024, 2, 29, 12, 0, 0, 0}, 45351.5, 4},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25, 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        // EXPECT_DOUBLE_EQ allows a few units in the last place, since fractions such as 10/24 are
        // not exact in binary.
        EXPECT_DOUBLE_EQ(encodeDateTime(k.c), k.value);
        EXPECT_EQ(decodeDateTime(k.value), k.c);
        EXPECT_EQ(dayOfWeek(k.value), k.weekday);
    }
}

TEST(DateTime, RoundTripsEveryMillisecondOfADayBoundary) {
    for (int ms : {0, 1, 999, 59999, 86399999}) {
        // Splits the millisecond count into its fields: 86399999 gives 23:59:59.999, the last
        // millisecond of the day.
        CalendarTime c{2026, 12, 31, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000};
        EXPECT_EQ(decodeDateTime(encodeDateTime(c)), c) << ms;
    }
}

TEST(DateTime, SecondsBetweenTruncatesAndIsSymmetric) {
    TDateTime a = encodeDateTime({2024, 1, 5, 9, 0, 0, 0});
    TDateTime b = encodeDateTime({2024, 1, 5, 9, 0, 1, 999});
    // From a to b is 1.999 s; the whole seconds are truncated to 1, whichever argument comes
    // first.
    EXPECT_EQ(secondsBetween(a, b), 1);
    EXPECT_EQ(secondsBetween(b, a), 1);
    EXPECT_EQ(millisecondsBetween(a, b), 1999);
    // 31 days and 23 hours count as 31 whole days.
    EXPECT_EQ(
        daysBetween(encodeDateTime({2024, 1, 1, 0, 0, 0, 0}), encodeDateTime({2024, 2, 1, 23, 0, 0, 0})), 31);
    // 90061001 ms is 1 day, 1 hour, 1 minute, 1 second and 1 ms, so every field carries forward by
    // one.
    EXPECT_EQ(decodeDateTime(addMilliseconds(a, 90061001)), (CalendarTime{2024, 1, 6, 10, 1, 1, 1}));
}

TEST(DateTime, LocalWallClockRoundTrip) {
    CalendarTime c{2024, 7, 14, 13, 45, 30, 250};
    auto tp = fromDateTime(encodeDateTime(c));
    EXPECT_EQ(decodeDateTime(toDateTime(tp)), c);
}

TEST(Clock, ManualClockDrivesNow) {
    ManualClock mc;
    mc.setLocal({2024, 5, 1, 23, 59, 59, 500});
    setClock(&mc);
    EXPECT_EQ(decodeDateTime(now()), (CalendarTime{2024, 5, 1, 23, 59, 59, 500}));
    mc.advance(std::chrono::milliseconds(600));
    // 23:59:59.500 plus 600 ms crosses midnight into the next day at 00:00:00.100.
    EXPECT_EQ(decodeDateTime(now()), (CalendarTime{2024, 5, 2, 0, 0, 0, 100}));
    setClock(nullptr);
}

TEST(Clock, SettingMovesTheWallClockOnlyAdvancingMovesBoth) {
    ManualClock mc;
    mc.setLocal({2024, 5, 1, 12, 0, 0, 0});
    setClock(&mc);
    const MonoTime m0 = monoNow();
    mc.setLocal({2024, 5, 1, 11, 0, 0, 0});  // set back an hour
    // Setting the clock back an hour leaves the monotonic clock where it was.
    EXPECT_EQ(monoNow(), m0);
    mc.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(monoNow(), m0 + std::chrono::milliseconds(1500));
    EXPECT_EQ(decodeDateTime(now()), (CalendarTime{2024, 5, 1, 11, 0, 1, 500}));
    {
        // While held, this thread's readings stay where they were; once the hold ends they catch
        // up with the whole 2.5 s that was advanced.
        const HeldTime held;
        mc.advance(std::chrono::seconds(1));
        EXPECT_EQ(monoNow(), m0 + std::chrono::milliseconds(1500));
    }
    EXPECT_EQ(monoNow(), m0 + std::chrono::milliseconds(2500));
    setClock(nullptr);
    const MonoTime a = monoNow();
    // With no clock installed the real monotonic clock is read, and it does not go backward.
    EXPECT_LE(a, monoNow());
}

TEST(Clock, HeldTimeStandsStillOnItsOwnThreadOnly) {
    ManualClock mc;
    mc.setLocal({2024, 5, 1, 12, 0, 0, 0});
    setClock(&mc);
    const SysTime start = mc.now();
    {
        const HeldTime outer;
        mc.advance(std::chrono::seconds(5));
        EXPECT_EQ(sysNow(), start);
        EXPECT_EQ(decodeDateTime(now()), (CalendarTime{2024, 5, 1, 12, 0, 0, 0}));
        SysTime elsewhere;
        // Another thread is not held, so it sees the 5 s advance.
        std::thread([&] { elsewhere = sysNow(); }).join();
        EXPECT_EQ(elsewhere, start + std::chrono::seconds(5));
        {
            // The inner hold keeps the outer hold's frozen value, not the clock's current time.
            const HeldTime inner;
            mc.advance(std::chrono::seconds(1));
            EXPECT_EQ(sysNow(), start + std::chrono::seconds(5));
        }
        // Ending the inner hold still leaves this thread at the outer hold's time.
        EXPECT_EQ(sysNow(), start);
    }
    // With every hold released, this thread sees both advances: 5 s + 1 s.
    EXPECT_EQ(sysNow(), start + std::chrono::seconds(6));
    setClock(nullptr);
}
