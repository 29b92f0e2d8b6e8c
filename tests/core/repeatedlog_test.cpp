// Repeating diagnostics: said once, then summed up at most once a minute per
// kind and subject, in simulated time; and from several threads at once.
#include "core/repeatedlog.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "testsupport.h"

using namespace kord;

namespace {

class RepeatedLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::drainMainQueue();
        from_ = statusLog().lines().size();
    }
    // The texts logged since the last call, without date and time.
    std::vector<std::string> said() {
        dispatcher().processMessages();
        std::vector<std::string> out;
        const auto& lines = statusLog().lines();
        for (size_t i = from_; i < lines.size(); ++i) out.push_back(lines[i].substr(lines[i].find("; ") + 2));
        from_ = lines.size();
        return out;
    }
    void advance(int seconds) { time_.advanceMs(seconds * 1000LL); }

    test::SimulatedTime time_{{2024, 5, 1, 10, 0, 0, 0}};
    RepeatedLog log_;
    size_t from_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(RepeatedLogTest, FirstAtOnceThenOneSummaryAMinute) {
    // A slow period on every pass, ten times a second, for three minutes.
    for (int pass = 0; pass < 1800; ++pass) {
        log_.log("SwitchBuffer delay", "card 1", "delay is " + std::to_string(pass % 7));
        time_.advanceMs(100);
        log_.flush();
    }
    const Lines lines = said();
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "delay is 0");
    // 600 passes a minute, the first of them said on its own.
    EXPECT_EQ(lines[1], "delay is 4 (599 more times in the last minute)");
    EXPECT_EQ(lines[2], "delay is 2 (600 more times in the last minute)");
    EXPECT_EQ(lines[3], "delay is 0 (600 more times in the last minute)");
    // One more right after a summary waits for its minute; then nothing repeats.
    log_.log("SwitchBuffer delay", "card 1", "delay is 9");
    advance(59);
    log_.flush();
    EXPECT_TRUE(said().empty());
    advance(1);
    log_.flush();
    EXPECT_EQ(said(), Lines{"delay is 9 (once more in the last minute)"});
    advance(600);
    log_.flush();
    EXPECT_TRUE(said().empty());
}

TEST_F(RepeatedLogTest, AQuietMinuteStartsOverAndKeysAreApart) {
    log_.log("Write delay", "card 1", "write 1");
    log_.log("Write delay", "card 2", "write 2");        // another subject
    log_.log("Periods lost", "card 1", "lost 1");        // another kind
    log_.log("Write delay", "card 1", "write 1 again");  // counted
    EXPECT_EQ(said(), (Lines{"write 1", "write 2", "lost 1"}));
    advance(61);
    // Due before this line is taken: the count is said, with this line in it.
    log_.log("Write delay", "card 1", "write 1 late");
    EXPECT_EQ(said(), Lines{"write 1 late (2 more times in the last minute)"});
    advance(61);
    log_.flush();
    EXPECT_TRUE(said().empty());
    log_.log("Write delay", "card 1", "write 1 after a quiet minute");
    // Without flushes in between, a summary says how long it counted.
    log_.log("Write delay", "card 1", "counted", 3);
    advance(300);
    log_.log("Write delay", "card 1", "five minutes on");
    EXPECT_EQ(said(), (Lines{"write 1 after a quiet minute",
                             "five minutes on (4 more times in the last 5 minutes)"}));
}

TEST_F(RepeatedLogTest, ManyAtOnceAreOneLineAndACount) {
    log_.log("SwitchBuffer delay", "card 0", "slow", 5);
    log_.log("SwitchBuffer delay", "card 0", "slow", 1);
    EXPECT_EQ(said(), Lines{"slow"});
    advance(60);
    log_.flush();
    EXPECT_EQ(said(), Lines{"slow (5 more times in the last minute)"});
    log_.log("SwitchBuffer delay", "card 0", "slow once", 1);
    advance(60);
    log_.flush();
    EXPECT_EQ(said(), Lines{"slow once (once more in the last minute)"});
}

// A card that comes and goes: the last summary about it is its latest state,
// whichever of its kinds' minutes ends first.
TEST_F(RepeatedLogTest, ASubjectsSummariesEndWithItsLatestState) {
    struct Case {
        const char* name;
        bool endsAway;
    };
    for (const Case c : {Case{"ends away", true}, Case{"ends back", false}}) {
        SCOPED_TRACE(c.name);
        RepeatedLog log;
        log.log("unavailable", "card 1", "away");
        advance(2);
        log.log("back", "card 1", "back");
        for (int i = 0; i < 5; ++i) {
            advance(5);
            log.log("unavailable", "card 1", "away again");
            if (i == 4 && c.endsAway) break;
            advance(5);
            log.log("back", "card 1", "back again");
        }
        advance(60);
        log.flush();
        const Lines lines = said();
        ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
        EXPECT_EQ(lines.back().rfind(c.endsAway ? "away again" : "back again", 0), 0u) << lines.back();
        log.finish("card 1");
    }
}

TEST_F(RepeatedLogTest, FinishSaysTheCountsAtOnceAndForgets) {
    log_.log("Overrun", "card 3", "overrun, total: 1");
    log_.log("Overrun", "card 3", "overrun, total: 2");
    log_.log("Overrun", "card 4", "other card");
    log_.log("Overrun", "card 4", "other card again");
    advance(10);
    log_.finish("card 3");
    EXPECT_EQ(said(),
              (Lines{"overrun, total: 1", "other card", "overrun, total: 2 (once more in the last minute)"}));
    // Forgotten: said at once again; the other card still waits for its minute.
    log_.log("Overrun", "card 3", "overrun, total: 3");
    log_.flush();
    EXPECT_EQ(said(), Lines{"overrun, total: 3"});
    advance(60);
    log_.flush();
    EXPECT_EQ(said(), (Lines{"other card again (once more in the last minute)"}));
}

// Storage threads of several cards log and flush at once: nothing is lost or
// said twice, and every summary is whole.
TEST_F(RepeatedLogTest, ThreadsLoggingAtOnceLoseNoCount) {
    constexpr int kThreads = 4, kEach = 3000;
    std::vector<std::thread> threads;
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done.load()) {
            time_.advanceMs(50);
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Two threads share each subject.
                log_.log("delay", "card " + std::to_string(t % 2), "slow");
                if (i % 16 == 0) log_.flush();
            }
        });
    for (auto& t : threads) t.join();
    done = true;
    ticker.join();
    log_.finish("card 0");
    log_.finish("card 1");
    const std::regex summary(R"(slow \((once|(\d+) more times) in the last (minute|\d+ minutes)\))");
    long total = 0;
    for (const std::string& l : said()) {
        std::smatch m;
        if (l == "slow") {
            ++total;
        } else {
            ASSERT_TRUE(std::regex_match(l, m, summary)) << l;
            total += m[1] == "once" ? 1 : std::stol(m[2]);
        }
    }
    EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
