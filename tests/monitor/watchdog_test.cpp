#include "monitor/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "capture/storagethread.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "process.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
using namespace std::chrono_literals;

namespace {

// The log lines said since the last call, without their date and time.
class Said {
public:
    Said() {
        dispatcher().processMessages();
        from_ = statusLog().lines().size();
    }
    std::vector<std::string> operator()() {
        dispatcher().processMessages();
        const auto& all = statusLog().lines();
        std::vector<std::string> out;
        for (size_t i = from_; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find("; ") + 2));
        from_ = all.size();
        return out;
    }

private:
    size_t from_ = 0;
};

const std::string kStalled = "Storage thread of card B makes no progress: the watchdog is no longer fed";
const std::string kMoves = "Storage thread of card B makes progress again";

}  // namespace

// One run of ticks a second apart or closer (an interval of 4 s: a ping at
// most once a second), each with the cards' passes and what must follow.
TEST(Watchdog, PingsOnlyWhileEveryRunningCardsStorageThreadMoves) {
    struct Step {
        int ms;
        std::vector<StorageProgress> cards;
        bool ping, fed;
        std::vector<std::string> said;
    };
    const std::string stalledA = "Storage thread of card A makes no progress: the watchdog is no longer fed";
    const std::vector<Step> steps = {
        {0, {{"A", 1}, {"B", 1}}, true, true, {}},                 // the first tick pings
        {500, {{"A", 5}, {"B", 5}}, false, true, {}},              // too soon after the last
        {1000, {{"A", 10}, {"B", 10}}, true, true, {}},            //
        {2000, {{"A", 20}, {"B", 10}}, false, false, {kStalled}},  // B is stuck
        {3000, {{"A", 30}, {"B", 10}}, false, false, {}},          // said once
        {3100, {{"A", 31}, {"B", 10}}, false, false, {}},          //
        {3200, {{"A", 32}, {"B", 11}}, true, true, {kMoves}},      // B moves: at once
        {3700, {{"A", 40}, {"B", 20}}, false, true, {}},           // too soon again
        {4200, {{"A", 50}, {"B", 30}, {"C", 0}}, true, true, {}},  // C is new
        {5200, {{"A", 60}, {"C", 0}}, true, true, {}},             // B stopped; C is new at its place
        {6200, {{"A", 60}, {"C", 1}}, false, false, {stalledA}},   //
        {7200, {{"C", 2}}, true, true, {}},  // A stopped while stuck: nothing to say of it
        {8200, {}, true, true, {}},          // no card running: nothing is stuck
        {9200, {{"B", 0}}, true, true, {}},  // a card made anew counts from 0
        {10200, {{"B", 0}}, false, false, {kStalled}},
    };
    int pings = 0;
    Watchdog w(4s, [&] { ++pings; });
    EXPECT_TRUE(w.enabled());
    Said said;
    const auto t0 = Watchdog::Clock::now();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.ms);
        const int before = pings;
        w.tick(t0 + std::chrono::milliseconds(s.ms), s.cards);
        EXPECT_EQ(pings - before, s.ping ? 1 : 0);
        EXPECT_EQ(said(), s.said);
        EXPECT_EQ(w.fed(), s.fed);
    }
}

TEST(Watchdog, WithoutAnIntervalNothingIsSent) {
    int pings = 0;
    Watchdog w(0us, [&] { ++pings; });
    EXPECT_FALSE(w.enabled());
    const auto t0 = Watchdog::Clock::now();
    for (int i = 0; i < 3; ++i) w.tick(t0 + std::chrono::seconds(i), {{"A", static_cast<uint64_t>(i)}});
    EXPECT_EQ(pings, 0);
}

// A real storage thread whose drain hangs (as in a write to a disk that does
// not answer): its passes stop, the pings stop; once the drain returns, they
// come again.
TEST(Watchdog, AStorageThreadStuckInItsDrainStopsThePings) {
    std::mutex m;
    std::condition_variable cv;
    bool hold = false, inside = false;
    StorageThread storage;
    storage.start(
        [&] {
            std::unique_lock l(m);
            inside = hold;
            cv.notify_all();
            cv.wait(l, [&] { return !hold; });
            inside = false;
        },
        5ms);
    int pings = 0;
    Watchdog w(4s, [&] { ++pings; });
    Said said;
    auto t = Watchdog::Clock::now();
    auto tick = [&] {
        t += 1s;
        w.tick(t, {{"B", storage.passes()}});
    };
    auto grows = [&] {
        const uint64_t p = storage.passes();
        return waitUntil([&] { return storage.passes() > p; }, 5s);
    };

    tick();
    ASSERT_TRUE(grows());
    tick();
    EXPECT_EQ(pings, 2);

    {
        std::unique_lock l(m);
        hold = true;
        ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return inside; }));
    }
    tick();  // the pass it is in was not counted: the first tick may still ping
    const int beforeStall = pings;
    tick();
    tick();
    EXPECT_EQ(pings, beforeStall);
    EXPECT_FALSE(w.fed());
    EXPECT_EQ(said(), std::vector<std::string>{kStalled});

    {
        std::lock_guard l(m);
        hold = false;
    }
    cv.notify_all();
    ASSERT_TRUE(grows());
    tick();
    EXPECT_EQ(pings, beforeStall + 1);
    EXPECT_TRUE(w.fed());
    EXPECT_EQ(said(), std::vector<std::string>{kMoves});
    storage.stop();
}
