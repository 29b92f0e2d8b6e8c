// The alarm checks walked through simulated time: each alarm is raised once
// when its condition has lasted, cleared once when it ends, and logged both
// times with the texts monitoring people read.
#include <gtest/gtest.h>

#include <functional>

#include "alarms/alarmchecks.h"
#include "loglines.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;

namespace {

// Frames convert to seconds at this rate: 48000 quiet frames stand for one second of silence.
constexpr int kRate = 48000;

// A channel recording a file, written every second.
ChannelReading recordingChannel(int second) {
    ChannelReading r;
    r.name = "Studio A";
    r.armed = r.wantsFile = r.writing = true;
    r.rate = kRate;
    // The written frames grow by one second's worth each second, so the file counts as
    // progressing. Passing a fixed second makes writing stall.
    r.writtenFrames = uint64_t(second) * kRate;
    return r;
}

struct Seen {
    std::vector<AlarmEvent> events;
};

}  // namespace

// Each case feeds one reading per simulated second, from 0 through seconds. It records the second
// at which the listener saw a raise or a clear of the case's kind for Studio A.
TEST(AlarmChecks, ChannelAlarmsAreRaisedAndClearedOnce) {
    struct Case {
        const char* what;
        std::function<void(alarmsettings&)> settings;
        std::function<ChannelReading(int second)> reading;
        int seconds;             // walked, one reading a second
        AlarmKind kind;
        int raisedAt;            // -1: never
        int clearedAt;           // -1: stays raised
        std::string raisedLine;  // the log line of the raise
    };
    const Case cases[] = {
        {"silence of the default 300 s", [](alarmsettings&) {},
         [](int t) {
             ChannelReading r = recordingChannel(t);
             // Quiet frames reach 300 s at t=300, the default limit, so the raise lands there.
             // They fall to 0 at 400, which clears it after 400 − 300 = 100 s.
             r.quietFrames = t < 400 ? int64_t(t) * kRate : 0;  // sound again at 400 s
             return r;
         },
         410, AlarmKind::Silence, 300, 400, "Alarm: silence on Studio A: peak below -60 dBFS for 300 s"},
        {"silence turned off", [](alarmsettings& s) { s.silenceSeconds = 0; },
         [](int t) {
             ChannelReading r = recordingChannel(t);
             r.quietFrames = int64_t(t) * kRate;
             return r;
         },
         400, AlarmKind::Silence, -1, -1, ""},
        {"silence is not counted while no file is written (voice activation waiting)", [](alarmsettings&) {},
         [](int t) {
             // The written frames stay at zero and no file is wanted or written, so the growing
             // quiet frames must not count as silence.
             ChannelReading r = recordingChannel(0);
             r.writing = r.wantsFile = false;
             r.quietFrames = int64_t(t) * kRate;
             return r;
         },
         400, AlarmKind::Silence, -1, -1, ""},
        {"clipping for 2 s, then the channel is disarmed", [](alarmsettings&) {},
         [](int t) {
             ChannelReading r = recordingChannel(t);
             // Clipping begins at 10 s, and the raise is expected at 12. Disarming at 20 ends the
             // condition, so the clear comes at 20.
             r.clipFrames = t >= 10 ? int64_t(t - 10) * kRate : 0;
             r.armed = r.wantsFile = r.writing = t < 20;
             return r;
         },
         25, AlarmKind::Clipping, 12, 20, "Alarm: clipping on Studio A: full-scale samples for 2 s"},
        {"a folder that cannot be made: nothing written for 10 s", [](alarmsettings&) {},
         [](int t) {
             // Written frames freeze at 5 s, and the reason joins the raised line. Ten seconds
             // without writing gives the raise at 15. From 30 the channel writes again and the
             // alarm clears.
             ChannelReading r = recordingChannel(t < 5 ? t : 5);  // stops writing at 5 s
             r.writing = t < 5;
             if (t >= 5) r.notRecording = "the folder /srv/rec/a cannot be made (Permission denied)";
             if (t >= 30) r = recordingChannel(t);  // the folder is back
             return r;
         },
         35, AlarmKind::NotWriting, 15, 30,
         "Alarm: not-writing on Studio A: the folder /srv/rec/a cannot be made (Permission denied); nothing "
         "written for 10 s"},
        {"a card that delivers nothing", [](alarmsettings&) {},
         [](int) { return recordingChannel(0); }, 12, AlarmKind::NotWriting, 10, -1,
         "Alarm: not-writing on Studio A: no audio reaches its file; nothing written for 10 s"},
        {"removed while silent", [](alarmsettings& s) { s.silenceSeconds = 5; },
         [](int t) {
             ChannelReading r = recordingChannel(t);
             r.quietFrames = int64_t(t) * kRate;
             // The listener filters on Studio A, so the rename at 8 shows up as a clear of the old
             // name's alarm.
             if (t >= 8) r.name = "Studio B";  // renamed: the old name's alarm ends
             return r;
         },
         8, AlarmKind::Silence, 5, 8, "Alarm: silence on Studio A: peak below -60 dBFS for 5 s"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Advancing this clock each step keeps the durations the checks measure equal to the
        // loop's second counter.
        SimulatedTime time({2026, 12, 1, 10, 0, 0, 0});
        LogLines log;
        AlarmBoard board;
        std::vector<std::pair<int, AlarmEvent>> seen;
        int second = 0;
        // The listener captures second by reference, so each event is stamped with the step that
        // produced it.
        board.addListener([&](const AlarmEvent& e) {
            if (e.subject == "Studio A" && e.kind == k.kind) seen.emplace_back(second, e);
        });
        AlarmChecks checks(board);
        alarmsettings s;
        k.settings(s);
        // The bound is inclusive. The rename case clears at 8 with seconds set to 8, so it needs
        // the last step.
        for (second = 0; second <= k.seconds; ++second) {
            checks.channels({k.reading(second)}, s);
            time.advanceMs(1000);
        }
        std::vector<std::pair<int, AlarmEvent>> expected;
        if (k.raisedAt < 0) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_GE(seen.size(), 1u);
        EXPECT_TRUE(seen[0].second.raised);
        EXPECT_EQ(seen[0].first, k.raisedAt);
        // A count of exactly one shows the raise is logged once, although the condition persists
        // over many readings.
        EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), k.raisedLine), 1)
            << ::testing::PrintToString(log.lines());
        if (k.clearedAt < 0) {
            EXPECT_EQ(seen.size(), 1u);
            continue;
        }
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_FALSE(seen[1].second.raised);
        EXPECT_EQ(seen[1].first, k.clearedAt);
        // A clear event carries how long the alarm was raised, for example 400 − 300 = 100 in the
        // silence case.
        EXPECT_EQ(seen[1].second.seconds, k.clearedAt - k.raisedAt);
        EXPECT_EQ(log.lines().back(), std::string("Alarm cleared: ") + alarmKindName(k.kind) + " on Studio A after " +
                                          std::to_string(k.clearedAt - k.raisedAt) + " s");
    }
}

TEST(AlarmChecks, CardsFoldersAndConversions) {
    SimulatedTime time({2026, 12, 1, 10, 0, 0, 0});
    LogLines log;
    AlarmBoard board;
    AlarmChecks checks(board);
    alarmsettings s;  // 2048 MB
    const uint64_t mb = 1024 * 1024;

    checks.cards({{"USB Interface", false, "card missing: USB Interface"}, {"Desk", true, ""}});
    // The same missing card reported again adds no second raise line.
    checks.cards({{"USB Interface", false, "card missing: USB Interface"}, {"Desk", true, ""}});
    time.advanceMs(7000);
    // Seven simulated seconds later the card is present, so the clear reports 7 s.
    checks.cards({{"USB Interface", true, ""}, {"Desk", true, ""}});

    // /srv/rec has 1000 MB, below the 2048 MB limit. At 1 MB a second that lasts 1000 s, about
    // 0.28 h, logged as 0.3. /srv/other at 5000 MB stays quiet.
    checks.folders({{"/srv/rec", true, 1000 * mb, 1.0 * mb}, {"/srv/other", true, 5000 * mb, 0}}, s);
    // /srv/rec is still low, so no new line is logged. A missing folder adds nothing to the log
    // either.
    checks.folders({{"/srv/rec", true, 900 * mb, 1.0 * mb}, {"/srv/gone", false, 0, 0}}, s);
    // No clock advance happens before this call, so the clear reads after 0 s.
    s.diskFreeMB = 0;  // turned off: the alarm ends
    checks.folders({{"/srv/rec", true, 800 * mb, 1.0 * mb}}, s);

    checks.conversion("/srv/rec", "a.wav", false, "Unsupported format");
    // A second failure in the same folder keeps the one alarm. The success that follows clears it.
    checks.conversion("/srv/rec", "b.wav", false, "Unsupported format");
    checks.conversion("/srv/rec", "c.wav", true, "");

    // The whole log is compared, so any repeated or extra line fails.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Alarm: card-unavailable on USB Interface: card missing: USB Interface",
                               "Alarm cleared: card-unavailable on USB Interface after 7 s",
                               "Alarm: disk-space on /srv/rec: 1000 MB free, below 2048 MB; 0.3 hours left at the "
                               "current write rate",
                               "Alarm cleared: disk-space on /srv/rec after 0 s",
                               "Alarm: conversion-failed on /srv/rec: a.wav: Unsupported format",
                               "Alarm cleared: conversion-failed on /srv/rec after 0 s",
                           }));
    // Every raised alarm was cleared, so nothing stays on the board.
    EXPECT_TRUE(board.list().empty());
}
