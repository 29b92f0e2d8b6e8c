#include "platform/atomicfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/instancelock.h"
#include "testsupport.h"

using namespace kord;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    test::TempDir d;
    std::string p = d / "config.xml";
    writeFileAtomically(p, std::string_view("old contents"));
    writeFileAtomically(p, std::string_view("new"));
    EXPECT_EQ(test::readText(p), "new");
    EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
}

TEST(AtomicFile, FailureKeepsTheOldFile) {
    test::TempDir d;
    std::string p = d / "format.dat";
    writeFileAtomically(p, std::string_view("keep me"));
    std::filesystem::create_directory(p + ".tmp");  // the temporary cannot be created
    EXPECT_THROW(writeFileAtomically(p, std::string_view("lost")), std::system_error);
    EXPECT_EQ(test::readText(p), "keep me");
}

// Modes follow the umask, a replaced file keeps the narrower mode its owner
// gave it, and a file with a ceiling (the settings: 0600) never exceeds it.
TEST(AtomicFile, ModesRespectTheUmaskAndNeverWiden) {
    struct Case {
        const char* what;
        mode_t umask, ceiling;
        int before;  // mode of the file replaced; -1: none
        mode_t expected;
    } cases[] = {
        {"new, umask 022", 022, 0666, -1, 0644},      {"new, umask 077", 077, 0666, -1, 0600},
        {"owner narrowed it", 022, 0666, 0600, 0600}, {"settings ceiling", 022, 0600, 0644, 0600},
        {"settings, new", 002, 0600, -1, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir d;
        const std::string p = d / "file";
        if (c.before >= 0) {
            test::writeText(p, "old");
            std::filesystem::permissions(p, static_cast<std::filesystem::perms>(c.before));
        }
        const mode_t old = umask(c.umask);
        writeFileAtomically(p, std::string_view("new"), c.ceiling);
        umask(old);
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected);
    }
}

// The lock says what failed; "already running" is kept for a lock held.
TEST(InstanceLockTest, SaysWhyTheLockFileCannotBeMade) {
    test::TempDir d;
    InstanceLock first, second, third;
    ASSERT_TRUE(first.acquire(d / "KORD.lock"));
    EXPECT_FALSE(second.acquire(d / "KORD.lock"));
    EXPECT_EQ(second.error(), "");
    // A folder that cannot be made (a file stands at its name), as an
    // unwritable or full disk would refuse it.
    test::writeText(d / "notafolder", "x");
    EXPECT_FALSE(third.acquire(d / "notafolder/KORD.lock"));
    const std::string prefix = "Cannot create the lock file " + d / "notafolder/KORD.lock" + ": ";
    EXPECT_EQ(third.error().rfind(prefix, 0), 0u) << third.error();
    EXPECT_GT(third.error().size(), prefix.size());
}
