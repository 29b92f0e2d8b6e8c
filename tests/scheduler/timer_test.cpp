// The real-time clock timer: its firing reaches the main thread through the
// post queue, a Stop or a new Start drops a firing already on its way, and it
// can be destroyed while a firing waits to be handled. Due times in the past
// fire at once, so nothing here waits for the clock.
#include <gtest/gtest.h>

#include <thread>

#include "core/dispatcher.h"
#include "scheduler/wtimer.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
using namespace std::chrono;

namespace {

// Handles main-thread messages until `done` or a generous limit.
template <class F>
bool handleUntil(F done) {
    const auto limit = steady_clock::now() + seconds(10);
    while (!done() && steady_clock::now() < limit) dispatcher().waitAndProcess(milliseconds(50));
    return done();
}

bool waitForPost() {
    const auto limit = steady_clock::now() + seconds(10);
    while (mainQueue().pending() == 0 && steady_clock::now() < limit) mainQueue().wait(milliseconds(50));
    return mainQueue().pending() > 0;
}

}  // namespace

TEST(SystemTimer, FiresOnTheMainThreadOncePerArming) {
    drainMainQueue();
    auto t = makeSystemTimer();
    int fired = 0;
    std::thread::id where;
    t->setOnTimer([&] {
        where = std::this_thread::get_id();
        ++fired;
    });
    t->Start(system_clock::now() - seconds(1));
    ASSERT_TRUE(handleUntil([&] { return fired == 1; }));
    EXPECT_TRUE(where == std::this_thread::get_id());
    t->Start(system_clock::now() - milliseconds(1));
    ASSERT_TRUE(handleUntil([&] { return fired == 2; }));
    dispatcher().processMessages();
    EXPECT_EQ(fired, 2);
}

TEST(SystemTimer, StopOrRearmingDropsAFiringOnItsWay) {
    for (bool rearm : {false, true}) {
        SCOPED_TRACE(rearm ? "re-armed for later" : "stopped");
        drainMainQueue();
        auto t = makeSystemTimer();
        int fired = 0;
        t->setOnTimer([&] { ++fired; });
        t->Start(system_clock::now() - seconds(1));
        ASSERT_TRUE(waitForPost());
        if (rearm)
            t->Start(system_clock::now() + hours(1));
        else
            t->Stop();
        dispatcher().processMessages();
        EXPECT_EQ(fired, 0);
        // Still usable afterwards.
        t->Start(system_clock::now() - seconds(1));
        ASSERT_TRUE(handleUntil([&] { return fired == 1; }));
    }
}

TEST(SystemTimer, DestroyedWhileAFiringWaits) {
    drainMainQueue();
    int fired = 0;
    {
        auto t = makeSystemTimer();
        t->setOnTimer([&] { ++fired; });
        t->Start(system_clock::now() - seconds(1));
        ASSERT_TRUE(waitForPost());
        // The waiting thread is blocked in its hand-over; destroying must not hang.
    }
    dispatcher().processMessages();
    EXPECT_EQ(fired, 0);
    // A timer armed far ahead and destroyed at once.
    auto t = makeSystemTimer();
    t->setOnTimer([&] { ++fired; });
    t->Start(system_clock::now() + hours(24));
    t.reset();
    EXPECT_EQ(fired, 0);
}
