// Daylight-saving changes in Europe/Berlin, 2026: on 29 March the clock jumps
// from 02:00 to 03:00, on 25 October it goes back from 03:00 to 02:00.
#include <gtest/gtest.h>

#include "harness.h"

using namespace kord;
using namespace kord::test;

namespace {

struct DstCase {
    const char* name;
    CalendarTime from, to;
    double start, stop;
    std::vector<std::string> trace;
    int windowMinutes;  // real time between the start and the stop
};

}  // namespace

TEST(SchedulerDaylightSaving, EachEventOnceAndWholeWindows) {
    const DstCase cases[] = {
        // A start inside the skipped hour fires at the first moment after it.
        {"SpringStartInsideTheGap",
         {2026, 3, 28, 12},
         {2026, 3, 29, 12},
         at(2, 30),
         at(5, 0),
         {"2026-03-29 03:00:00 CEST start 0", "2026-03-29 05:00:00 CEST stop 0"},
         120},
        // A window across the jump: 01:00 to 04:00 on the wall is two hours.
        {"SpringWindowAcrossTheChange",
         {2026, 3, 28, 12},
         {2026, 3, 29, 12},
         at(1, 0),
         at(4, 0),
         {"2026-03-29 01:00:00 CET start 0", "2026-03-29 04:00:00 CEST stop 0"},
         120},
        // Both events inside the repeated hour fire once, on its first pass.
        {"FallEventsInsideTheRepeatedHour",
         {2026, 10, 24, 12},
         {2026, 10, 25, 12},
         at(2, 30),
         at(2, 45),
         {"2026-10-25 02:30:00 CEST start 0", "2026-10-25 02:45:00 CEST stop 0"},
         15},
        // A window across the change records both passes of the hour.
        {"FallWindowAcrossTheChange",
         {2026, 10, 24, 12},
         {2026, 10, 25, 12},
         at(1, 0),
         at(4, 0),
         {"2026-10-25 01:00:00 CEST start 0", "2026-10-25 04:00:00 CET stop 0"},
         240},
        // Over midnight into the short night and into the long one.
        {"SpringOverMidnight",
         {2026, 3, 28, 12},
         {2026, 3, 29, 12},
         at(23, 0),
         at(6, 0),
         {"2026-03-28 23:00:00 CET start 0", "2026-03-29 06:00:00 CEST stop 0"},
         360},
        {"FallOverMidnight",
         {2026, 10, 24, 12},
         {2026, 10, 25, 12},
         at(23, 0),
         at(6, 0),
         {"2026-10-24 23:00:00 CEST start 0", "2026-10-25 06:00:00 CET stop 0"},
         480},
    };
    for (const DstCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.from, 1);
        std::vector<SysTime> when;
        h.service().addschedule(0, c.start, c.stop);
        h.service().setEnabled(true);
        // Record the real moments too.
        const size_t before = h.trace.size();
        while (h.clock().now() < fromDateTime(encodeDateTime(c.to))) {
            const SysTime next = h.sched().armedFor();
            if (next > fromDateTime(encodeDateTime(c.to))) break;
            h.clock().runUntil(next);
            when.push_back(next);
        }
        h.runUntil(c.to);
        EXPECT_EQ(std::vector<std::string>(h.trace.begin() + static_cast<long>(before), h.trace.end()),
                  c.trace);
        ASSERT_EQ(when.size(), 2u);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::minutes>(when[1] - when[0]).count(),
                  c.windowMinutes);
    }
}

// Where the clock shows a time of day on a given date.
TEST(MomentOf, GapsAndRepeats) {
    useBerlinTime();
    auto date = [](int y, int mo, int d) { return encodeDateTime({y, mo, d}); };
    auto moment = [](int y, int mo, int d, int h, int mi) {
        return fromDateTime(encodeDateTime({y, mo, d, h, mi}));
    };
    const SysTime longAgo{};
    // The skipped half hour lands on 03:00 summer time.
    EXPECT_EQ(localText(momentOf(date(2026, 3, 29), at(2, 30), longAgo)), "2026-03-29 03:00:00 CEST");
    // A repeated time: the first pass, unless that is already behind `after`.
    const SysTime first = momentOf(date(2026, 10, 25), at(2, 30), longAgo);
    EXPECT_EQ(localText(first), "2026-10-25 02:30:00 CEST");
    const SysTime second = momentOf(date(2026, 10, 25), at(2, 30), first);
    EXPECT_EQ(localText(second), "2026-10-25 02:30:00 CET");
    EXPECT_EQ(second - first, std::chrono::hours(1));
    // An ordinary day.
    EXPECT_EQ(momentOf(date(2026, 6, 10), at(14, 20), longAgo), moment(2026, 6, 10, 14, 20));
}
