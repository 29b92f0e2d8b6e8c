/*
 * Checks NamedLock: a name is held by one holder at a time across threads and across processes, a
 * holder killed outright releases it, another name is never blocked, and an unusable folder gives
 * a lock that is not held instead of one that waits forever. setLockFolder sets the folder for the
 * lock files of locks made after the call, and each test sets it back to an empty string at its
 * end. The last test also checks that no lock files are left behind once the locks are dropped.
 */
#include "platform/namedlock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "testsupport.h"

using namespace kord;

TEST(NamedLock, ExcludesThreadsOfOneProcess) {
    test::TempDir d;
    setLockFolder(d.path());
    // maxInside records the most holders seen at once inside the lock; any overlap would push it
    // above 1.
    std::atomic<int> inside{0}, maxInside{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                NamedLock l("10-00-00-Channel1.kord");
                ASSERT_TRUE(l.held());
                int n = ++inside;
                maxInside = std::max(maxInside.load(), n);
                --inside;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(maxInside.load(), 1);
    setLockFolder("");
}

TEST(NamedLock, ExcludesAnotherProcessAndIsReleasedWhenItDies) {
    test::TempDir d;
    setLockFolder(d.path());
    int ready[2];
    // The pipe lets the child report that it holds the lock before the parent starts waiting for
    // it.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        NamedLock l("same.kord");
        char c = 'x';
        (void)!write(ready[1], &c, 1);
        pause();  // killed while holding the lock
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        NamedLock l("same.kord");
        got = l.held();
    });
    // Gives the waiter 100 ms in which it must still be blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got.load()) << "lock taken while another process held it";
    // SIGKILL runs no destructors, so the lock must be freed without NamedLock's own release.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    waiter.join();
    EXPECT_TRUE(got.load());
    // Another name is never held off.
    NamedLock other("other.kord");
    EXPECT_TRUE(other.held());
    setLockFolder("");
}

TEST(NamedLock, UnusableFolderGivesNoLockInsteadOfHanging) {
    // A new folder cannot be made under /proc, so no lock file can be created there.
    setLockFolder("/proc/kord-no-such-folder");
    NamedLock l("x.kord");
    EXPECT_FALSE(l.held());
    setLockFolder("");
}

// Lock files go with the lock, also while two processes and several threads
// take and drop the same names; and exclusion still holds meanwhile.
TEST(NamedLock, LockFilesDoNotAccumulate) {
    test::TempDir d;
    setLockFolder(d.path());
    // Each lock is made and dropped within one loop step, leaving 50 names that must not each
    // leave a file.
    for (int i = 0; i < 50; ++i) NamedLock l("10-00-" + std::to_string(i) + "-Channel1.kord");
    // The child takes the same name as the two threads below, so exclusion is tested between
    // processes and threads at once.
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < 2000; ++i) NamedLock l("shared.kord");
        _exit(0);
    }
    std::atomic<int> inside{0}, maxInside{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 2; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                NamedLock l("shared.kord");
                ASSERT_TRUE(l.held());
                int n = ++inside;
                maxInside = std::max(maxInside.load(), n);
                --inside;
            }
        });
    for (auto& t : ts) t.join();
    int status = 0;
    waitpid(child, &status, 0);
    // A status of 0 means the child ended through _exit(0) and was not killed by a signal.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_TRUE(std::filesystem::is_empty(d.path()));
    setLockFolder("");
}
