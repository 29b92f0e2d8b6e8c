// Lines reach the status log and the daily file in time order, whichever
// threads log them, dated when they are logged.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "core/dailylog.h"
#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "core/notice.h"
#include "core/statuslog.h"
#include "testsupport.h"

using namespace kord;

namespace {

class LogOrder : public ::testing::Test {
protected:
    void SetUp() override {
        test::drainMainQueue();
        from_ = statusLog().lines().size();
        setNoticeSink([](const Notice& n) { ADD_FAILURE() << n.caption << ": " << n.text; });
    }
    void TearDown() override {
        dailyLogFile().close();
        setNoticeSink(nullptr);
    }
    // This test's lines in the status log.
    std::vector<std::string> lines() {
        dispatcher().processMessages();
        const auto& all = statusLog().lines();
        return {all.begin() + static_cast<ptrdiff_t>(from_), all.end()};
    }
    static std::vector<std::string> fileLines(const std::string& path) {
        std::vector<std::string> out;
        std::istringstream in(test::readText(path));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // "05/01/24 @ 10:00:00; text": the time of day, which in the "C" locale
    // sorts as text within one day.
    static std::string timeOf(const std::string& line) { return line.substr(line.find(" @ ") + 3, 8); }

    test::TempDir dir_;
    size_t from_ = 0;
};

TEST_F(LogOrder, ThreadsLoggingWhileTheClockRunsKeepTimeOrder) {
    test::SimulatedTime time({2024, 5, 1, 0, 0, 0, 0});
    dailyLogFile().open(dir_.path());
    ASSERT_TRUE(dailyLogFile().flush());  // the lines of earlier tests
    const size_t fileFrom = fileLines(dir_ / "2024-05-01.log").size();
    constexpr int kThreads = 4, kEach = 500;
    std::atomic<bool> done{false};
    // A second passes between almost any two lines; at most half a day.
    std::thread ticker([&] {
        for (int i = 0; i < 40000 && !done.load(); ++i) {
            time.advanceMs(1000);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // One thread logs from inside a batch of audio held at its
                // first frame's time, as a storage thread does.
                if (t == 0) {
                    const HeldTime batch(std::chrono::seconds(5));
                    logevent("thread 0 line " + std::to_string(i));
                } else {
                    logevent("thread " + std::to_string(t) + " line " + std::to_string(i));
                }
            }
        });
    for (auto& t : threads) t.join();
    done = true;
    ticker.join();
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LE(timeOf(got[i - 1]), timeOf(got[i])) << got[i - 1] << "\n" << got[i];
    // The daily file has the same lines in the same order.
    ASSERT_TRUE(dailyLogFile().flush());
    std::vector<std::string> file = fileLines(dir_ / "2024-05-01.log");
    file.erase(file.begin(), file.begin() + static_cast<ptrdiff_t>(fileFrom));
    EXPECT_EQ(file, got);
}

TEST_F(LogOrder, ALineIsDatedWhenLoggedNotWhenTaken) {
    test::SimulatedTime time({2024, 5, 1, 23, 59, 59, 500});
    dailyLogFile().open(dir_.path());
    {
        // Audio held five seconds back does not date the line.
        const HeldTime batch(std::chrono::seconds(5));
        logevent("last line of May 1");
    }
    // The main thread takes it after midnight: it still belongs to May 1.
    time.advanceMs(1000);
    logevent("first line of May 2");
    EXPECT_EQ(lines(), (std::vector<std::string>{"05/01/24 @ 23:59:59; last line of May 1",
                                                 "05/02/24 @ 00:00:00; first line of May 2"}));
    dailyLogFile().close();
    const std::vector<std::string> may1 = fileLines(dir_ / "2024-05-01.log");
    const std::vector<std::string> may2 = fileLines(dir_ / "2024-05-02.log");
    ASSERT_FALSE(may1.empty());
    ASSERT_FALSE(may2.empty());
    EXPECT_EQ(may1.back(), "05/01/24 @ 23:59:59; last line of May 1");
    EXPECT_EQ(may2.back(), "05/02/24 @ 00:00:00; first line of May 2");
}

}  // namespace
