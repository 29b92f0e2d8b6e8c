#include "core/eventlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/dailylog.h"
#include "core/dispatcher.h"
#include "core/notice.h"
#include "core/statuslog.h"
#include "testsupport.h"

using namespace kord;

TEST(EventLog, LineHasDateAtTimeAndText) {
    TDateTime t = encodeDateTime({2024, 5, 1, 10, 0, 0, 0});
    // The "C" locale's short date and long time.
    EXPECT_EQ(makeLogLine(t, "Starting Channels..."), "05/01/24 @ 10:00:00; Starting Channels...");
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

TEST(DailyLog, RunAcrossMidnightGoesToTheDayOfSavingAndAppends) {
    test::TempDir d;
    TDateTime may2 = encodeDateTime({2024, 5, 2, 0, 30, 0, 0});
    EXPECT_EQ(dailyLogPath(d.path(), may2), d / "2024-05-02.log");
    test::writeText(d / "2024-05-02.log", "earlier run\r\n");
    saveDailyLog(d.path(), {"line from May 1", "line from May 2"}, may2);
    EXPECT_EQ(test::readText(d / "2024-05-02.log"), "earlier run\r\nline from May 1\nline from May 2\n");
    EXPECT_FALSE(std::filesystem::exists(d / "2024-05-01.log"));
}

TEST(DailyLog, FailureReachesTheUserAsCouldNotSaveLogFile) {
    std::vector<Notice> shown;
    setNoticeSink([&](const Notice& n) { shown.push_back(n); });
    storeStatusLog("/proc/no-such-folder");
    setNoticeSink(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Could not save log file");
    EXPECT_EQ(shown[0].kind, NoticeKind::Error);
    EXPECT_FALSE(shown[0].text.empty());
}
