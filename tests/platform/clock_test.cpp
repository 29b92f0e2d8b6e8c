// The simulated clock's alarms: run in due order on the caller's thread with
// the clock at their due time, alarms added by an alarm run in the same walk,
// cancelled ones never; set() and advance() run none.
#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace kord;
using namespace std::chrono;

TEST(ManualClockAlarms, RunInDueOrderAtTheirTimes) {
    const SysTime t0 = SysTime(hours(1000));
    ManualClock c(t0);
    std::vector<std::pair<int, SysTime>> ran;
    auto note = [&](int id) { return [&, id] { ran.push_back({id, c.now()}); }; };
    c.addAlarm(t0 + seconds(30), note(3));
    c.addAlarm(t0 + seconds(10), note(1));
    c.addAlarm(t0 + seconds(10), note(2));  // same time: in the order added
    const auto cancelled = c.addAlarm(t0 + seconds(20), note(99));
    c.cancelAlarm(cancelled);
    c.addAlarm(t0 + seconds(15), [&] {
        ran.push_back({4, c.now()});
        c.addAlarm(c.now() + seconds(1), note(5));  // added by an alarm, due in the walk
        c.addAlarm(c.now() + hours(1), note(6));    // due after it
    });
    c.advance(seconds(40));  // moving the clock by hand runs nothing
    EXPECT_TRUE(ran.empty());
    c.set(t0);
    c.runFor(seconds(60));
    const std::vector<std::pair<int, SysTime>> expected = {{1, t0 + seconds(10)},
                                                           {2, t0 + seconds(10)},
                                                           {4, t0 + seconds(15)},
                                                           {5, t0 + seconds(16)},
                                                           {3, t0 + seconds(30)}};
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(c.now(), t0 + seconds(60));
    EXPECT_EQ(c.pendingAlarms(), 1u);
    // An alarm already past runs at once, without moving the clock back.
    ran.clear();
    c.addAlarm(t0, note(7));
    c.runUntil(c.now());
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].second, t0 + seconds(60));
}
