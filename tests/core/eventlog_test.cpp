#include "core/eventlog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "../codecs/filesizelimit.h"
#include "core/dailylog.h"
#include "core/dispatcher.h"
#include "core/notice.h"
#include "core/statuslog.h"
#include "process.h"
#include "testsupport.h"

using namespace kord;

TEST(EventLog, LineHasDateAtTimeAndText) {
    TDateTime t = encodeDateTime({2024, 5, 1, 10, 0, 0, 0});
    // The "C" locale's short date and long time.
    EXPECT_EQ(makeLogLine(t, "Starting Channels..."), "05/01/24 @ 10:00:00; Starting Channels...");
    // A name with a line break cannot forge a line of its own.
    EXPECT_EQ(makeLogLine(t, std::string("Record started: A\n05/01/24 @ 10:00:01; KORD Closed.\r\x1b\x7f\tz", 56)),
              "05/01/24 @ 10:00:00; Record started: A\\n05/01/24 @ 10:00:01; KORD Closed.\\r\\x1B\\x7F\tz");
}

TEST(EventLog, WorkerLinesArriveInOrderWithTheirOwnStamps) {
    test::SimulatedTime st({2024, 5, 1, 10, 0, 0, 0});
    test::drainMainQueue();
    size_t before = statusLog().lines().size();
    std::thread worker([&] {
        logevent("first");
        st.advanceMs(1000);
        logevent("second");
    });
    worker.join();
    dispatcher().processMessages();
    const auto& lines = statusLog().lines();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before], "05/01/24 @ 10:00:00; first");
    EXPECT_EQ(lines[before + 1], "05/01/24 @ 10:00:01; second");
}

// The daily log of a run, opened on its own folder and closed at the end.
class DailyLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::drainMainQueue();
        setNoticeSink([this](const Notice& n) { shown.push_back(n); });
    }
    void TearDown() override {
        dailyLogFile().close();
        setNoticeSink(nullptr);
    }
    test::TempDir dir;
    std::vector<Notice> shown;
};

TEST_F(DailyLogTest, LinesGoToTheFileOfTheirDateAfterEarlierRuns) {
    test::SimulatedTime st({2024, 5, 1, 23, 59, 59, 0});
    EXPECT_EQ(dailyLogPath(dir.path(), now()), dir / "2024-05-01.log");
    test::writeText(dir / "2024-05-02.log", "earlier run\r\n");
    dailyLogFile().open(dir.path());
    statusLog().append("line from May 1");
    st.advanceMs(2000);
    statusLog().append("line from May 2");
    storeStatusLog(dir.path());
    // Lines logged before the folder was known are written too.
    EXPECT_TRUE(test::readText(dir / "2024-05-01.log").ends_with("line from May 1\n"));
    EXPECT_EQ(test::readText(dir / "2024-05-02.log"), "earlier run\r\nline from May 2\n");
    EXPECT_TRUE(shown.empty());
}

TEST_F(DailyLogTest, FailureReachesTheUserAsCouldNotSaveLogFile) {
    statusLog().append("a line");
    storeStatusLog("/proc/no-such-folder");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Could not save log file");
    EXPECT_EQ(shown[0].kind, NoticeKind::Error);
    EXPECT_NE(shown[0].text.find("/proc/no-such-folder"), std::string::npos) << shown[0].text;
}

// A full disk at exit keeps every line already appended, and what could not
// be written waits for space while the program runs.
TEST_F(DailyLogTest, FullDiskKeepsWhatWasWrittenAndRetries) {
    test::SimulatedTime st({2024, 5, 1, 10, 0, 0, 0});
    const std::string file = dir / "2024-05-01.log";
    dailyLogFile().open(dir.path());
    statusLog().append("first");
    ASSERT_TRUE(dailyLogFile().flush());
    const std::string before = test::readText(file);
    ASSERT_TRUE(before.ends_with("first\n"));
    std::string why;
    {
        test::FileSizeLimit full(before.size());
        statusLog().append("second");
        EXPECT_FALSE(dailyLogFile().flush(&why));
        EXPECT_EQ(test::readText(file), before);
    }
    EXPECT_NE(why.find("File too large"), std::string::npos) << why;
    // Space is back: what waited goes out first, in order.
    statusLog().append("third");
    ASSERT_TRUE(dailyLogFile().flush());
    const std::string kept = before + "second\nthird\n";
    EXPECT_EQ(test::readText(file), kept);
    statusLog().append("fourth");
    {
        test::FileSizeLimit full(kept.size());
        dailyLogFile().close();
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Could not save log file");
    EXPECT_EQ(test::readText(file), kept);
}

// Memory keeps the newest lines only; the daily file gets every one.
TEST_F(DailyLogTest, StatusLogKeepsTheNewestLinesTheFileAll) {
    test::SimulatedTime st({2024, 5, 1, 10, 0, 0, 0});
    dailyLogFile().open(dir.path());
    std::vector<size_t> drops;
    statusLog().setDropListener([&](size_t n) { drops.push_back(n); }, nullptr);
    statusLog().setMaxLines(10);
    for (int i = 0; i < 25; ++i) statusLog().append("numbered " + std::to_string(i));
    statusLog().setMaxLines(StatusLog::kDefaultMaxLines);
    statusLog().setDropListener(nullptr, nullptr);
    EXPECT_FALSE(drops.empty());
    const auto& kept = statusLog().lines();
    ASSERT_LE(kept.size(), 10u);
    EXPECT_EQ(kept.back(), "numbered 24");
    dailyLogFile().close();
    const std::string file = test::readText(dir / "2024-05-01.log");
    for (int i = 0; i < 25; ++i)
        EXPECT_NE(file.find("numbered " + std::to_string(i) + "\n"), std::string::npos) << i;
}

// A recorder killed with SIGKILL has every line that was logged a second or
// more before the kill in its daily file, without any shutdown.
TEST_F(DailyLogTest, KilledProcessKeepsItsLines) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dailyLogFile().open(dir.path());
        for (int i = 0; i < 3; ++i) statusLog().append("child line " + std::to_string(i));
        const char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // Flushed within a second; the generous bound only keeps a loaded machine
    // from failing the test.
    const auto today = dailyLogPath(dir.path(), now());
    const bool written =
        test::waitUntil([&] { return test::readText(today).find("child line 2\n") != std::string::npos; },
                        std::chrono::seconds(10));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(written);
    EXPECT_TRUE(WIFSIGNALED(status));
    const std::string text = test::readText(today);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(text.find("child line " + std::to_string(i) + "\n"), std::string::npos);
}
