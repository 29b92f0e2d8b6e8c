// The scheduler file: what is written, what loads back, and bad input.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "harness.h"
#include "scheduler/schedulerfile.h"

using namespace kord;
using namespace kord::test;

namespace {

// The fixed simulated instant every test here starts from, 10 June 2026 at 12:00:00, so results
// never depend on the real clock.
constexpr CalendarTime kNoon{2026, 6, 10, 12, 0, 0, 0};

// Renders the scheduler's list in index order as "channel start-stop;" per schedule, for example
// channel 0 from 22:00 to 06:00 as "0 22:00:00-06:00:00;". An empty scheduler gives "".
std::string schedulesOf(const TScheduler& s) {
    std::string out;
    for (int i = 0; i < s.getcount(); ++i) {
        const TSchedule sc = s.getschedule(i);
        out += std::to_string(sc.channel) + " " + formatTimeOfDay(sc.start) + "-" + formatTimeOfDay(sc.stop) +
               ";";
    }
    return out;
}

}  // namespace

// Each text is parsed and the result is printed back in the canonical HH:MM:SS form. Seconds and a
// leading zero may be left out, and AM/PM may be written in several ways. 12 AM becomes hour 0
// (12:30 AM reads as 00:30:00) and 12 PM stays 12. Out-of-range fields, 13 with PM, empty text,
// words and trailing characters are refused.
TEST(TimeText, ReadsTwentyFourHourAndRegionalForms) {
    struct Case {
        const char* text;
        const char* read;  // nullptr: refused
    } cases[] = {
        {"22:00:00", "22:00:00"},    {"6:05:07", "06:05:07"},      {"22:00", "22:00:00"},
        {"10:00:00 PM", "22:00:00"}, {"10:00 pm", "22:00:00"},     {"12:30:00 AM", "00:30:00"},
        {"12:30:00 PM", "12:30:00"}, {"9:05:07 a.m.", "09:05:07"}, {"25:00:00", nullptr},
        {"12:60:00", nullptr},       {"13:00:00 PM", nullptr},     {"", nullptr},
        {"noon", nullptr},           {"22:00:00x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parseTimeOfDay(c.text);
        // A null expected text means the parser must return an empty optional.
        if (!c.read) {
            EXPECT_FALSE(t.has_value());
        } else {
            // ASSERT rather than EXPECT, so the dereference below never runs on an empty optional.
            ASSERT_TRUE(t.has_value());
            EXPECT_EQ(formatTimeOfDay(*t), c.read);
        }
    }
}

TEST(SchedulerFile, WritesTwentyFourHourTimesAndLoadsThemBack) {
    TempDir dir;
    SimulatedTime time(kNoon);
    // The folder keeps a trailing slash because the save, load and read calls append the file name
    // directly.
    const std::string folder = dir.path() + "/";
    {
        TScheduler s(makeSimulatedTimer(time.clock()));
        s.addschedule(0, at(22, 0), at(6, 0));
        s.addschedule(3, at(8, 15, 30), at(9, 0));
        s.setEnabled(true);
        saveSchedulerFile(folder, s);
    }
    // The exact bytes written. Times are always two-digit 24-hour fields, Count equals the number
    // of schedules, and each schedule is an element named after its index.
    EXPECT_EQ(readText(folder + "scheduler.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<Scheduler Version=\"3\">\n"
              "  <Scheduler Enabled=\"1\" Count=\"2\" />\n"
              "  <Schedule0 Channel=\"0\" Start=\"22:00:00\" Stop=\"06:00:00\" />\n"
              "  <Schedule1 Channel=\"3\" Start=\"08:15:30\" Stop=\"09:00:00\" />\n"
              "</Scheduler>\n");
    TScheduler back(makeSimulatedTimer(time.clock()));
    // Loading into a fresh scheduler on the same simulated clock, so the loaded schedules are
    // checked apart from the ones saved.
    const SchedulerFileContents c = loadSchedulerFile(folder, back);
    EXPECT_TRUE(c.found);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(schedulesOf(back), "0 22:00:00-06:00:00;3 08:15:30-09:00:00;");
    // Loading also arms the scheduler: two schedules give four events here.
    EXPECT_EQ(back.events().size(), 4u);
}

// The file name follows the global edition. The test ends on Asio so that later tests in the same
// process find "scheduler.xml".
TEST(SchedulerFile, SecondEditionUsesItsOwnName) {
    setEdition(Edition::Wdm);
    EXPECT_EQ(schedulerFileName(), "schedulerds.xml");
    setEdition(Edition::Asio);
    EXPECT_EQ(schedulerFileName(), "scheduler.xml");
}

// Count is 6. Schedule0 is valid (12-hour text is accepted on load), Schedule1 has an unreadable
// start, Schedule2 an out-of-range channel, Schedule3 a non-numeric channel, Schedule4 is absent,
// and Schedule5 is valid. Each of the four bad ones gives one log line, and the valid ones keep
// their order.
TEST(SchedulerFile, BadSchedulesAreSkippedWithALineAndTheRestLoad) {
    TempDir dir;
    SimulatedTime time(kNoon);
    // Empties the main queue first, so the log lines taken below come only from this load.
    drainMainQueue();
    writeText(dir / "scheduler.xml",
              "<Scheduler Version=\"3\"><Scheduler Enabled=\"0\" Count=\"6\"/>"
              "<Schedule0 Channel=\"1\" Start=\"10:00:00 PM\" Stop=\"6:00:00 AM\"/>"
              "<Schedule1 Channel=\"2\" Start=\"half past\" Stop=\"06:00:00\"/>"
              "<Schedule2 Channel=\"300\" Start=\"01:00:00\" Stop=\"02:00:00\"/>"
              "<Schedule3 Channel=\"x\" Start=\"01:00:00\" Stop=\"02:00:00\"/>"
              "<Schedule5 Channel=\"4\" Start=\"07:00:00\" Stop=\"08:00:00\"/>"
              "</Scheduler>");
    TScheduler s(makeSimulatedTimer(time.clock()));
    loadSchedulerFile(dir.path() + "/", s);
    // The "10:00:00 PM"/"6:00:00 AM" pair is stored as 22:00:00-06:00:00.
    EXPECT_EQ(schedulesOf(s), "1 22:00:00-06:00:00;4 07:00:00-08:00:00;");
    const auto lines = takeLogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "Scheduler: Schedule1 skipped, it cannot be read: Channel \"2\", Start \"half past\", Stop "
              "\"06:00:00\"");
    // An index below Count with no element at all is reported as "missing".
    EXPECT_EQ(lines[3], "Scheduler: Schedule4 skipped, it cannot be read: missing");
}

// A schedule is found by its number wherever it stands in the file; of two
// with one name the first counts.
TEST(SchedulerFile, SchedulesLoadByNumberInAnyOrder) {
    TempDir dir;
    SimulatedTime time(kNoon);
    drainMainQueue();
    // Schedule2 comes first, a comment mentions Schedule0, and Schedule1 appears twice (the second
    // time with channel 5). The load must take indexes 0 to 2 from the elements, ignore the
    // comment and keep the first Schedule1.
    writeText(dir / "scheduler.xml",
              "<Scheduler Version=\"3\"><Scheduler Enabled=\"0\" Count=\"3\"/>"
              "<Schedule2 Channel=\"2\" Start=\"02:00:00\" Stop=\"03:00:00\"/>"
              "<!-- Schedule0 -->"
              "<Schedule1 Channel=\"1\" Start=\"01:00:00\" Stop=\"02:00:00\"/>"
              "<Schedule0 Channel=\"0\" Start=\"00:00:00\" Stop=\"01:00:00\"/>"
              "<Schedule1 Channel=\"5\" Start=\"05:00:00\" Stop=\"06:00:00\"/>"
              "</Scheduler>");
    TScheduler s(makeSimulatedTimer(time.clock()));
    loadSchedulerFile(dir.path() + "/", s);
    EXPECT_EQ(schedulesOf(s), "0 00:00:00-01:00:00;1 01:00:00-02:00:00;2 02:00:00-03:00:00;");
    // Neither the duplicate nor the comment produces a log line.
    EXPECT_TRUE(takeLogLines().empty());
}

// Schedules belong to channel rows by identity: the rows of a settings file
// may have moved (one removed, rows reordered), and a schedule follows its
// row wherever it is; one whose row is gone is skipped with a line. A file
// without identities goes by the places it names.
TEST(SchedulerFile, SchedulesFollowTheirRowsByIdentity) {
    TempDir dir;
    SimulatedTime time(kNoon);
    const std::string folder = dir.path() + "/";
    {
        TScheduler s(makeSimulatedTimer(time.clock()));
        s.addschedule(0, at(22, 0), at(6, 0));
        s.addschedule(2, at(8, 0), at(9, 0));
        // The third argument gives the identity of each row by place: row 0 is 11, row 1 is 12 and
        // row 2 is 13.
        saveSchedulerFile(folder, s, {11, 12, 13});
    }
    // The schedule at index 1, for row 2, is saved with both its place and that row's identity,
    // 13.
    EXPECT_NE(readText(folder + "scheduler.xml").find("<Schedule1 Channel=\"2\" ChannelId=\"13\""),
              std::string::npos);
    // Tracing the cases: with rows {13, 11}, identity 11 is now row 1 and 13 is row 0, so the
    // channels become 1 and 0. With {12, 13}, identity 11 is gone, so Schedule0 is skipped and 13
    // is now row 1. With no identities, the saved places 0 and 2 are used.
    struct Case {
        std::vector<int32_t> ids;  // the rows now
        const char* loaded;
        const char* line;  // nullptr: none
    } cases[] = {
        {{11, 12, 13}, "0 22:00:00-06:00:00;2 08:00:00-09:00:00;", nullptr},
        {{13, 11}, "1 22:00:00-06:00:00;0 08:00:00-09:00:00;", nullptr},  // rows moved
        {{12, 13},
         "1 08:00:00-09:00:00;",
         "Scheduler: Schedule0 skipped, its channel (identity 11, row 0 when saved) no longer exists"},
        {{}, "0 22:00:00-06:00:00;2 08:00:00-09:00:00;", nullptr},  // by place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loaded);
        // Empties the queue per case so the line count belongs to this load alone.
        drainMainQueue();
        // A fresh scheduler per case, so loads never add up.
        TScheduler back(makeSimulatedTimer(time.clock()));
        loadSchedulerFile(folder, back, c.ids);
        EXPECT_EQ(schedulesOf(back), c.loaded);
        const auto lines = takeLogLines();
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// A missing file yields found=false and adds nothing. Each malformed text (truncated, wrong root,
// negative count, count beyond int) must throw a runtime_error that names the file, copy the text
// to scheduler.xml.bad and leave the scheduler empty.
TEST(SchedulerFile, MissingMeansNoneAndMalformedIsKeptAside) {
    TempDir dir;
    SimulatedTime time(kNoon);
    const std::string folder = dir.path() + "/";
    TScheduler s(makeSimulatedTimer(time.clock()));
    EXPECT_FALSE(loadSchedulerFile(folder, s).found);
    EXPECT_EQ(s.getcount(), 0);

    for (const char* text : {"<Scheduler Version=\"3\"><Scheduler Enabled=\"1\"", "<Other/>",
                             "<Scheduler><Scheduler Enabled=\"1\" Count=\"-4\"/></Scheduler>",
                             "<Scheduler><Scheduler Enabled=\"1\" Count=\"999999999999\"/></Scheduler>"}) {
        SCOPED_TRACE(text);
        writeText(folder + "scheduler.xml", text);
        // Removes the copy from an earlier case, so the check below sees the one made by this
        // load.
        std::filesystem::remove(folder + "scheduler.xml.bad");
        EXPECT_THROW(
            {
                try {
                    loadSchedulerFile(folder, s);
                } catch (const std::runtime_error& e) {
                    // The message is checked, then the exception is rethrown so that EXPECT_THROW
                    // still sees it.
                    EXPECT_NE(std::string(e.what()).find("scheduler.xml cannot be read"), std::string::npos);
                    throw;
                }
            },
            std::runtime_error);
        EXPECT_EQ(readText(folder + "scheduler.xml.bad"), text);
        EXPECT_EQ(s.getcount(), 0);
    }
}

// The service writes the file after every change, so a crash keeps it; the
// next start loads it and turns on again, starting what is inside its window.
TEST(SchedulerService, EveryChangeIsSavedAndReloadsAfterACrash) {
    AppDataSandbox sandbox;
    const std::string folder = sandbox.root() + "/";
    {
        // This harness is destroyed at the end of the block without any save, which stands for the
        // process dying.
        Harness h(kNoon);
        h.service().loadevents(folder);
        h.service().addschedule(1, at(11, 0), at(13, 0));
        // The file is already written after the add, while the scheduler is still disabled.
        EXPECT_NE(readText(folder + "scheduler.xml").find("Enabled=\"0\" Count=\"1\""), std::string::npos);
        h.service().setEnabled(true);
        EXPECT_NE(readText(folder + "scheduler.xml").find("Enabled=\"1\" Count=\"1\""), std::string::npos);
        h.service().addschedule(2, at(20, 0), at(21, 0));
        // Deletes index 1 (the channel 2 schedule), leaving channel 1 from 11:00 to 13:00.
        h.service().delschedule(1);
        EXPECT_NE(readText(folder + "scheduler.xml").find("Count=\"1\""), std::string::npos);
        // No save at exit: the program dies here.
    }
    Harness h(kNoon);
    // Discards lines posted before the reload, so the last check sees only the reload's.
    takeLogLines();
    h.service().loadevents(folder);
    EXPECT_TRUE(h.service().enabled());
    // 12:00 lies inside 11:00-13:00, so loading re-enables the scheduler and starts channel 1 at
    // once.
    EXPECT_EQ(h.trace, std::vector<std::string>{"2026-06-10 12:00:00 CEST start 1"});
    EXPECT_EQ(takeLogLines(), std::vector<std::string>{"Scheduler turned ON."});
}
