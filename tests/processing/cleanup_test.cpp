/*
 * Tests the cleanup thread, which sleeps on a shared Event that a finished conversion sets, or
 * until its recheck interval passes. It then runs at most one full pass a day, deleting recordings
 * older than cfg.cleanupdays whole days together with their audio. Between passes it deletes the
 * oldest recordings while the FreeSpace it was given reports less than cfg.cleanupminfreemb. The
 * fixture writes .kord records under the data folder with audio in the recordings folder, fixes
 * the simulated time, and counts passes from the log lines written after the test began.
 */
#include "processing/cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/clock.h"
#include "recording/kordfile.h"
#include "recordingfixture.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// One hour as a fraction of a day, since date values count in days.
constexpr double kHour = 1.0 / 24;

class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg.datapath = sandbox.root() + "/Data";
        cfg.outpath = sandbox.root() + "/Recordings";
        cfg.cleanupdays = 30;
        // Remembers where the log stands, so only lines from this test are counted.
        from = test::logTexts().size();
    }

    // A recording that started `age` days before now, filed like the writer
    // files it, with its audio beside it.
    std::string recording(const std::string& name, double age, const std::string& ext = ".kord") {
        std::string folder = cfg.datapath + "/2024/05/01";
        fs::create_directories(folder);
        fs::create_directories(cfg.outpath);
        KORDdata d{};
        d.KORDdataversion = 2;
        // A recording's age comes from its start and stop times, not from the dated folder it is
        // filed in.
        d.started = d.stopped = now() - age;
        d.status = kStatusFinal;
        d.samplerate = 8000;
        // Links the record to its audio file, so a pass deletes both.
        setFilePath(d, cfg.outpath + "/" + name + ".mp3");
        test::writeText(filePath(d), "audio");
        std::string kord = folder + "/" + name + ext;
        writekordfile(kord, d);
        return kord;
    }
    std::unique_ptr<CleanupThread> start(std::chrono::milliseconds recheck = std::chrono::hours(1),
                                         std::shared_ptr<const FreeSpace> space = nullptr) {
        auto t = std::make_unique<CleanupThread>(event, recheck, space);
        // Marks the last pass a full day back, so the first wake is already due a pass.
        t->SetLastCleanup(now() - 1.0);
        t->Start();
        return t;
    }
    int passes() {
        int n = 0;
        // Only a full pass logs "Cleanup started...", so this counts full passes alone.
        for (const auto& l : test::logTexts(from)) n += l == "Cleanup started..." ? 1 : 0;
        return n;
    }
    bool waitForPasses(int n) {
        return test::pumpUntil([&] {
            auto lines = test::logTexts(from);
            return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                       // Prefix match: rfind from position 0 finds the text only at the start of
                       // the line. A deletion made only for free space also ends with this line.
                       return l.rfind("Cleanup finished. Deleted ", 0) == 0;
                   }) >= n;
        });
    }

    test::AppDataSandbox sandbox;
    test::CfgScope cfgScope;
    test::SimulatedTime time{{2024, 7, 1, 12, 0, 0, 0}};
    // The thread shares this event; setting it stands for a conversion that has finished.
    std::shared_ptr<Event> event = std::make_shared<Event>(false);
    size_t from = 0;
};

}  // namespace

TEST_F(CleanupTest, DeletesRecordingsOlderThanTheLimitInWholeDays) {
    // 30 days and 23 hours is 30 whole days, which is not over the 30-day limit.
    std::string kept = recording("kept", 30 + 23 * kHour);
    std::string old = recording("old", 31);
    // Even at 40 days the upper-case ".KORD" file is kept, so only one recording is deleted in
    // all.
    std::string upper = recording("upper", 40, ".KORD");
    // A start 400 days in the future gives a negative age, and that recording stays.
    std::string future = recording("future", -400);
    auto t = start();
    time.advanceMs(1000);
    event->set();
    ASSERT_TRUE(waitForPasses(1));
    EXPECT_TRUE(test::logHas("Cleanup finished. Deleted 1 recordings", from));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(cfg.outpath + "/old.mp3"));
    EXPECT_TRUE(fs::exists(upper));
    EXPECT_TRUE(fs::exists(future));
    EXPECT_TRUE(fs::exists(cfg.outpath + "/kept.mp3"));
}

TEST_F(CleanupTest, PassesRunAtMostOnceADay) {
    auto t = start();
    time.advanceMs(1000);
    event->set();
    ASSERT_TRUE(waitForPasses(1));
    // A second conversion the same day asks again: no pass.
    time.advanceMs(3600 * 1000);
    event->set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(passes(), 1);
    time.advanceMs(24 * 3600 * 1000);
    event->set();
    ASSERT_TRUE(waitForPasses(2));
}

TEST_F(CleanupTest, DailyPassRunsWithoutConversions) {
    std::string old = recording("old", 31);
    // A 10 ms recheck lets the thread wake by itself, with no event set.
    auto t = start(std::chrono::milliseconds(10));
    time.advanceMs(1000);
    ASSERT_TRUE(waitForPasses(1));
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(CleanupTest, LimitZeroNeverScans) {
    cfg.cleanupdays = 0;
    std::string old = recording("old", 400);
    auto t = start(std::chrono::milliseconds(10));
    // Two days later, a pass would be due under any other limit.
    time.advanceMs(2 * 24 * 3600 * 1000);
    event->set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(passes(), 0);
    EXPECT_TRUE(fs::exists(old));
}

// A disk short of room between two daily passes: the thread notices when a
// conversion wakes it, walks at most every five minutes for it, deletes the
// oldest recording and logs only that.
TEST_F(CleanupTest, LowRoomBetweenDailyPassesDeletesTheOldestQuietly) {
    class Room final : public FreeSpace {
    public:
        // The amount is atomic because the cleanup thread reads it while the test changes it.
        std::optional<uint64_t> available(const std::string&) const override { return bytes.load(); }
        std::atomic<uint64_t> bytes{1ull << 40};
    };
    auto room = std::make_shared<Room>();
    cfg.cleanupminfreemb = 1;
    std::string older = recording("older", 3), newer = recording("newer", 2);
    auto t = start(std::chrono::hours(1), room);
    time.advanceMs(1000);
    event->set();
    ASSERT_TRUE(waitForPasses(1));
    EXPECT_TRUE(fs::exists(older));

    // One byte under the 1 MB minimum, so deleting the oldest recording's audio is enough to
    // recover.
    room->bytes = (1u << 20) - 1;  // a byte short: the oldest recording is enough
    time.advanceMs(60 * 1000);     // too soon after the last walk
    event->set();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(older));
    // Past five minutes since the last walk, so the next wake looks at the free space.
    time.advanceMs(5 * 60 * 1000);
    event->set();
    ASSERT_TRUE(test::pumpUntil([&] { return !fs::exists(older); }));
    ASSERT_TRUE(waitForPasses(2));
    EXPECT_TRUE(fs::exists(newer));
    EXPECT_EQ(passes(), 1) << "a pass for the room alone does not say it started";
    EXPECT_TRUE(test::logHas(
        "Deleted " + cfg.outpath + "/older.mp3 (free space below 1 MB on " + cfg.outpath + ")", from));
}

TEST_F(CleanupTest, TerminationEndsTheWait) {
    auto t = start();
    t->Terminate();
    // The event is set after Terminate and must not start a pass.
    event->set();
    t->WaitFor();
    EXPECT_EQ(passes(), 0);
}

// The settings a pass reads (its limit, the data and recording folders) may
// change while the thread runs: it reads them whole, through the settings
// copy, never half of a change (ThreadSanitizer checks the reads).
TEST_F(CleanupTest, SettingsChangedWhileItRunsAreReadWhole) {
    std::string old = recording("old", 400);
    // The 1 ms recheck keeps passes reading the settings as often as possible while they change.
    auto t = start(std::chrono::milliseconds(1));
    // The 20000 bound ends the loop even if the passes stop coming.
    for (int i = 0; passes() < 3 && i < 20000; ++i) {
        changeCfg([&](config& c) {
            c.cleanupdays = 30 + i % 2;
            c.chcount = 2;
            c.channels[1].folder = cfg.outpath + "/ch" + std::to_string(i % 7);
        });
        if (i % 50 == 0) {
            // 25 hours at a time, every 50 steps, makes another daily pass due.
            time.advanceMs(25 * 3600 * 1000);
            event->set();
        }
        std::this_thread::yield();
    }
    ASSERT_TRUE(waitForPasses(3));
    // At 400 days the recording is over either limit, 30 or 31, that a pass may read.
    EXPECT_FALSE(fs::exists(old));
}
