// The scheduler engine on simulated days: the window test, the events raised
// when the timer fires, arming for the next event, and the edge cases of a
// daily timetable, each a case of one table.
#include <gtest/gtest.h>

#include <functional>

#include "harness.h"

using namespace kord;
using namespace kord::test;

namespace {

// A whole-minute time on June 2026 day d, defaulting to the 10th. For example, day(7, 0, 11) is 11
// June at 07:00.
constexpr CalendarTime day(int h, int m = 0, int d = 10) { return {2026, 6, d, h, m, 0, 0}; }

}  // namespace

// Both bounds are excluded. A stop before the start wraps over midnight. Equal start and stop
// cover the whole day except that one instant.
TEST(WindowTest, StrictBoundsAndOverMidnight) {
    struct Case {
        double start, stop, now;
        bool inside;
    } cases[] = {
        {at(10, 0), at(12, 0), at(11, 0), true},    {at(10, 0), at(12, 0), at(10, 0), false},
        {at(10, 0), at(12, 0), at(12, 0), false},   {at(10, 0), at(12, 0), at(9, 59), false},
        {at(22, 0), at(6, 0), at(23, 0), true},     {at(22, 0), at(6, 0), at(3, 0), true},
        {at(22, 0), at(6, 0), at(7, 0), false},     {at(22, 0), at(6, 0), at(22, 0), false},
        {at(22, 0), at(6, 0), at(6, 0), false},     {at(10, 0), at(10, 0), at(10, 0), false},
        {at(10, 0), at(10, 0), at(10, 0, 1), true}, {at(10, 0), at(10, 0), at(3, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(formatTimeOfDay(c.start) + "-" + formatTimeOfDay(c.stop) + " at " +
                     formatTimeOfDay(c.now));
        // The window is tested as a schedule for channel 0.
        EXPECT_EQ(insideWindow({0, c.start, c.stop}, c.now), c.inside);
    }
}

// Each case starts on 2026-06-10 at `start`, does its steps and compares the
// starts and stops the channels saw, then the state it names.
struct EdgeCase {
    const char* name;
    CalendarTime start;
    std::function<void(Harness&)> steps;
    // The expected trace, including the marker lines that the steps themselves push.
    std::vector<std::string> trace;
};

TEST(SchedulerEdgeCases, Table) {
    // Enabling needs at least one schedule (see EnablingWithNoneStaysOff), so a channel 3 window
    // from 12:00 to 13:00 is added first.
    auto enableWithOther = [](Harness& h) {
        // Another channel's schedule, so that the scheduler can be on.
        h.service().addschedule(3, at(12, 0), at(13, 0));
        h.service().setEnabled(true);
    };
    const EdgeCase cases[] = {
        {"OverMidnightAddedAt2300StartsAtOnce",
         day(23),
         [&](Harness& h) {
             enableWithOther(h);
             // Added at 23:00 while enabled: inside 22:00-06:00, so channel 0 starts at once and
             // stops at 06:00 the next day.
             h.service().addschedule(0, at(22, 0), at(6, 0));
             h.runUntil(day(7, 0, 11));
         },
         {"2026-06-10 23:00:00 CEST start 0", "2026-06-11 06:00:00 CEST stop 0"}},
        {"OverMidnightAddedAt0300StartsAtOnce",
         day(3),
         [&](Harness& h) {
             enableWithOther(h);
             h.service().addschedule(0, at(22, 0), at(6, 0));
             h.runUntil(day(7));
         },
         {"2026-06-10 03:00:00 CEST start 0", "2026-06-10 06:00:00 CEST stop 0"}},
        {"OverMidnightAddedAt0700WaitsFor2200",
         day(7),
         [&](Harness& h) {
             enableWithOther(h);
             // At 07:00 the window is outside, so nothing starts until 22:00. The run ends at
             // 23:00, before the stop.
             h.service().addschedule(0, at(22, 0), at(6, 0));
             h.runUntil(day(23));
         },
         {"2026-06-10 12:00:00 CEST start 3", "2026-06-10 13:00:00 CEST stop 3",
          "2026-06-10 22:00:00 CEST start 0"}},
        {"SameStartStartsBothInListOrder",
         day(9),
         [](Harness& h) {
             h.service().addschedule(2, at(10, 0), at(11, 0));
             // Both start at 10:00 in list order (channel 2 was added first). The stops follow
             // their own times.
             h.service().addschedule(1, at(10, 0), at(10, 30));
             h.service().setEnabled(true);
             h.runUntil(day(12));
         },
         {"2026-06-10 10:00:00 CEST start 2", "2026-06-10 10:00:00 CEST start 1",
          "2026-06-10 10:30:00 CEST stop 1", "2026-06-10 11:00:00 CEST stop 2"}},
        {"LastEventOfTheDayArmsTomorrowsFirst",
         day(8, 30),
         [](Harness& h) {
             h.service().addschedule(0, at(8, 0), at(9, 0));
             h.service().setEnabled(true);
             h.runUntil(day(9, 30));
             // After the 09:00 stop, nothing is left today, so the timer must be armed for 08:00
             // on the 11th. The run then goes on through the 12th.
             h.trace.push_back("armed " + localText(h.sched().armedFor()));
             h.runUntil(day(9, 30, 12));
         },
         {"2026-06-10 08:30:00 CEST start 0", "2026-06-10 09:00:00 CEST stop 0",
          "armed 2026-06-11 08:00:00 CEST", "2026-06-11 08:00:00 CEST start 0",
          "2026-06-11 09:00:00 CEST stop 0", "2026-06-12 08:00:00 CEST start 0",
          "2026-06-12 09:00:00 CEST stop 0"}},
        {"EnablingWithNoneStaysOff",
         day(9),
         [](Harness& h) {
             // Enabling with no schedules leaves the scheduler off.
             h.service().setEnabled(true);
             h.trace.push_back(h.service().enabled() ? "on" : "off");
             h.runUntil(day(9, 0, 11));
         },
         {"off"}},
        {"RemovingChannel2Of4Renumbers",
         day(9),
         [](Harness& h) {
             for (int ch = 0; ch < 4; ++ch) h.service().addschedule(ch, at(10 + ch, 0), at(10 + ch, 30));
             h.service().setEnabled(true);
             // Deletes channel 1's schedule and moves the higher channels down one (2 to 1, 3 to
             // 2), as both the list and the trace show.
             h.service().delchannel(1);
             for (int i = 0; i < h.service().getcount(); ++i)
                 h.trace.push_back("schedule " + std::to_string(h.service().getschedule(i).channel) + " " +
                                   formatTimeOfDay(h.service().getschedule(i).start));
             h.runUntil(day(14));
         },
         {"schedule 0 10:00:00", "schedule 1 12:00:00", "schedule 2 13:00:00",
          "2026-06-10 10:00:00 CEST start 0", "2026-06-10 10:30:00 CEST stop 0",
          "2026-06-10 12:00:00 CEST start 1", "2026-06-10 12:30:00 CEST stop 1",
          "2026-06-10 13:00:00 CEST start 2", "2026-06-10 13:30:00 CEST stop 2"}},
        {"DeletingTheLastTurnsOff",
         day(9),
         [](Harness& h) {
             h.service().addschedule(0, at(10, 0), at(11, 0));
             h.service().setEnabled(true);
             // Deleting the only schedule turns the scheduler off, so its 10:00 start never
             // happens.
             h.service().delschedule(0);
             h.trace.push_back(h.service().enabled() ? "on" : "off");
             h.runUntil(day(12));
         },
         {"off"}},
        {"StartEqualToStopRunsExceptAtThatMoment",
         day(10),
         [](Harness& h) {
             // At exactly 10:00, an equal start and stop is outside, so adding it starts nothing.
             h.service().addschedule(1, at(10, 0), at(10, 0));  // added exactly at 10:00: outside
             h.service().setEnabled(true);
             h.clock().runFor(std::chrono::seconds(1));
             // Checked by hand one second later, it is inside and starts. At the next day's 10:00
             // it stops and starts again.
             h.sched().checkevent(h.service().getschedule(0));  // one second later: inside
             h.runUntil(day(10, 0, 11));
         },
         {"2026-06-10 10:00:01 CEST start 1", "2026-06-11 10:00:00 CEST stop 1",
          "2026-06-11 10:00:00 CEST start 1"}},
        {"BackToBackWindowsOfOneChannelHandOver",
         day(9),
         [](Harness& h) {
             h.service().addschedule(0, at(12, 0), at(13, 0));
             // Adjacent windows of one channel: at 12:00 the stop of the first is raised before
             // the start of the second.
             h.service().addschedule(0, at(10, 0), at(12, 0));
             h.service().setEnabled(true);
             h.runUntil(day(14));
         },
         {"2026-06-10 10:00:00 CEST start 0", "2026-06-10 12:00:00 CEST stop 0",
          "2026-06-10 12:00:00 CEST start 0", "2026-06-10 13:00:00 CEST stop 0"}},
        {"EditReplacesInPlaceAndStartsWhenInside",
         day(10),
         [](Harness& h) {
             h.service().addschedule(0, at(8, 0), at(9, 0));
             h.service().addschedule(1, at(20, 0), at(21, 0));
             h.service().setEnabled(true);
             // At 10:00 the edited window 09:30-10:30 is inside, so channel 2 starts during the
             // edit, before the marker line is pushed.
             h.service().editschedule(0, 2, at(9, 30), at(10, 30));
             h.trace.push_back("schedule0 channel " + std::to_string(h.service().getschedule(0).channel));
             h.runUntil(day(21, 30));
         },
         {"2026-06-10 10:00:00 CEST start 2", "schedule0 channel 2", "2026-06-10 10:30:00 CEST stop 2",
          "2026-06-10 20:00:00 CEST start 1", "2026-06-10 21:00:00 CEST stop 1"}},
        {"AFiringFarBehindSkipsWhatItSleptThrough",
         day(9),
         [](Harness& h) {
             h.service().addschedule(0, at(10, 0), at(11, 0));
             h.service().addschedule(1, at(12, 0), at(13, 0));
             h.service().setEnabled(true);
             // Suspended from 09:00 to 12:30 two days later: the clock jumps
             // without the timer, which then fires once, late, and starts what
             // is inside its window now.
             h.clock().set(fromDateTime(encodeDateTime(day(12, 30, 12))));
             h.runUntil(day(14, 0, 12));
         },
         {"2026-06-12 12:30:00 CEST start 1", "2026-06-12 13:00:00 CEST stop 1"}},
        {"EventForAChannelNotInUseIsIgnored",
         day(9),
         [](Harness& h) {
             // With only two channels in use, the channel 5 schedule never reaches the callback.
             h.setChannels(2);
             h.service().addschedule(5, at(10, 0), at(11, 0));
             h.service().addschedule(1, at(10, 0), at(11, 0));
             h.service().setEnabled(true);
             h.runUntil(day(12));
         },
         {"2026-06-10 10:00:00 CEST start 1", "2026-06-10 11:00:00 CEST stop 1"}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case, so no schedules or trace carry over.
        Harness h(c.start);
        c.steps(h);
        EXPECT_EQ(h.trace, c.trace);
    }
}

// Every change of the enabled state logs one line. Enabling with no schedules logs OFF, and an add
// while off logs nothing.
TEST(SchedulerSwitch, LogsEveryChangeOfState) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> steps;
        std::vector<std::string> lines;
    } cases[] = {
        {"EnableWithNone", [](Harness& h) { h.service().setEnabled(true); }, {"Scheduler turned OFF."}},
        {"EnableThenDisable",
         [](Harness& h) {
             h.service().addschedule(0, at(10, 0), at(11, 0));
             h.service().setEnabled(true);
             h.service().setEnabled(false);
         },
         {"Scheduler turned ON.", "Scheduler turned OFF."}},
        {"DeletingTheOnlyScheduleTurnsOff",
         [](Harness& h) {
             h.service().addschedule(0, at(10, 0), at(11, 0));
             h.service().setEnabled(true);
             h.service().delschedule(0);
         },
         {"Scheduler turned ON.", "Scheduler turned OFF."}},
        {"AddingWhileOffChangesNothing",
         [](Harness& h) { h.service().addschedule(0, at(10, 0), at(11, 0)); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppDataSandbox sandbox;
        Harness h(day(9));
        // Gives the service a sandbox folder to load from and save to, so nothing touches real
        // data.
        h.service().loadevents(sandbox.root() + "/");
        c.steps(h);
        std::vector<std::string> lines;
        // Only the on/off lines are compared; other log lines are ignored.
        for (auto& l : takeLogLines())
            if (l.find("Scheduler turned") != std::string::npos) lines.push_back(l);
        EXPECT_EQ(lines, c.lines);
    }
}

// A channel that cannot start does not end the scheduling of the others.
TEST(SchedulerService, AChannelThatFailsDoesNotStopTheRest) {
    SimulatedTime time(day(9));
    std::vector<std::string> seen;
    SchedulerService s({[] { return 2; },
                        [&](int ch, bool on) {
                            // Channel 0 fails on starting, so its start is never recorded.
                            if (ch == 0 && on) throw std::runtime_error("Cannot create folder /nowhere");
                            seen.push_back(std::to_string(ch) + (on ? " start" : " stop"));
                        }},
                       makeSimulatedTimer(time.clock()));
    s.addschedule(0, at(10, 0), at(11, 0));
    s.addschedule(1, at(10, 0), at(11, 0));
    s.setEnabled(true);
    time.clock().runUntil(fromDateTime(encodeDateTime(day(12))));
    // Channel 1 still starts despite channel 0's failure, and both stops arrive at 11:00, channel
    // 0 first, even though its start failed.
    EXPECT_EQ(seen, (std::vector<std::string>{"1 start", "0 stop", "1 stop"}));
    bool logged = false;
    // The failure reaches the log as the exception text with this prefix.
    for (auto& l : takeLogLines()) logged |= l == "Exception detected: Cannot create folder /nowhere";
    EXPECT_TRUE(logged);
}
