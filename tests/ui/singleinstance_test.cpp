// One running instance: the second start finds the lock taken and asks the
// first, through the local socket, to show its window.
#include "ui/core/singleinstance.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "testsupport.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;

namespace {

TEST(SingleInstanceTest, SecondStartRaisesTheFirstAndDoesNotRun) {
    ensureApp();
    TempDir dir;
    const QString lock = QString::fromStdString(dir / "KORD.lock");
    const QString name = QString("kord-test-%1-%2").arg(getpid()).arg(reinterpret_cast<quintptr>(&dir));
    SingleInstance first(lock, name);
    ASSERT_TRUE(first.acquire());
    int raised = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++raised; });

    SingleInstance second(lock, name);
    EXPECT_FALSE(second.acquire());
    // The second start waits for the answer; the first answers from its loop.
    std::atomic<int> answered{-1};
    std::thread asker([&] { answered = second.activateRunning(2000) ? 1 : 0; });
    QElapsedTimer t;
    t.start();
    while (answered < 0 && t.elapsed() < 5000) processEvents();
    asker.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(raised, 1);
}

TEST(SingleInstanceTest, NobodyAnswersWhenNoInstanceListens) {
    ensureApp();
    TempDir dir;
    const QString name = QString("kord-test-none-%1").arg(getpid());
    SingleInstance lone(QString::fromStdString(dir / "KORD.lock"), name);
    EXPECT_FALSE(lone.activateRunning(200));
    EXPECT_TRUE(lone.acquire());
}

TEST(SingleInstanceTest, SocketNameDependsOnTheDataFolder) {
    ensureApp();
    const QString a = SingleInstance::defaultServerName();
    {
        AppDataSandbox other;
        EXPECT_NE(SingleInstance::defaultServerName(), a);
    }
    EXPECT_EQ(SingleInstance::defaultServerName(), a);
}

}  // namespace
