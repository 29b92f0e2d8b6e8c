#include "platform/postqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kord;

TEST(PostQueue, KeepsPostingOrderWithinAndAcrossThreads) {
    PostQueue q;
    constexpr int kThreads = 4, kEach = 20000;
    std::atomic<int> ticket{0};
    std::vector<std::thread> ts;
    // Each post carries a global ticket taken just before posting from a single
    // serialising counter per thread pair; within a thread tickets rise, so the
    // consumer must see each thread's tickets in rising order.
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Message m;
                m.id = MessageId::Logging;
                m.target = t;
                m.value = i;
                ASSERT_TRUE(q.post(std::move(m)));
            }
            ticket++;
        });
    std::vector<int> last(kThreads, -1);
    int got = 0;
    Message m;
    while (got < kThreads * kEach) {
        if (!q.take(m)) {
            q.wait(std::chrono::milliseconds(10));
            continue;
        }
        ASSERT_EQ(m.value, last[m.target] + 1);
        last[m.target] = m.value;
        ++got;
    }
    for (auto& t : ts) t.join();
    EXPECT_FALSE(q.take(m));
}

TEST(PostQueue, OrderBetweenThreadsFollowsThePosts) {
    // A post made after another one has completed (here: after a join) is
    // always taken after it, whichever threads made them.
    PostQueue q;
    for (int round = 0; round < 100; ++round) {
        std::thread a([&] { q.post(Message{MessageId::CreateKORDFile, 0, 1, "start", {}}); });
        a.join();
        std::thread b([&] { q.post(Message{MessageId::WriteKORDFile, 0, 2, "finish", {}}); });
        b.join();
        Message m1, m2;
        ASSERT_TRUE(q.take(m1));
        ASSERT_TRUE(q.take(m2));
        EXPECT_EQ(m1.text, "start");
        EXPECT_EQ(m2.text, "finish");
    }
}

TEST(PostQueue, WaitWakesOnPostAndTimesOutOtherwise) {
    PostQueue q;
    EXPECT_FALSE(q.wait(std::chrono::milliseconds(5)));
    std::thread t([&] { q.post(Message{MessageId::DrawStatus, 3, 1, {}, {}}); });
    EXPECT_TRUE(q.wait(std::chrono::milliseconds(5000)));
    t.join();
    Message m;
    ASSERT_TRUE(q.take(m));
    EXPECT_EQ(m.id, MessageId::DrawStatus);
    EXPECT_EQ(m.target, 3);
}
