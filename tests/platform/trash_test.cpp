// The home trash: names it holds already, what the info file says, and a
// file on another file system, which stays where it is.
#include "platform/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// access with F_OK tests only that the path exists, without opening it.
bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// The sandbox redirects the app's data folder and the simulated time fixes the deletion date
// written to info files; both members are built before SetUp, so dataHome() already points into
// the sandbox when the trash is opened.
class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        // Uses the error_code overload so that a Trash folder that already exists, or cannot be
        // made, does not throw; available() reports the outcome instead.
        fs::create_directories(dataHome() + "/Trash", ec);
        trash_ = Trash::home();
        ASSERT_TRUE(trash_.available()) << trash_.why();
    }
    // Puts `dir`/`name` into the trash.
    Trash::Result put(const std::string& dir, const std::string& name, std::string& reason) {
        // put needs the open folder as well as the name and the full path; O_CLOEXEC keeps the
        // descriptor out of any child process.
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << dir;
        const Trash::Result r = trash_.put(fd, name, dir + "/" + name, reason);
        close(fd);
        return r;
    }

    test::AppDataSandbox sandbox_;
    test::SimulatedTime time_{{2024, 5, 1, 10, 0, 0, 0}};
    Trash trash_;
};

TEST_F(TrashTest, NamesItHoldsAlreadyGetANumber) {
    // The space and the "ä" make the Path line in the info file need escaping.
    const std::string dir = sandbox_.root() + "/Mic 1 ä";
    fs::create_directories(dir);
    std::string reason;
    for (int i = 0; i < 3; ++i) {
        test::writeText(dir + "/take.wav", "take " + std::to_string(i));
        ASSERT_EQ(put(dir, "take.wav", reason), Trash::Result::Moved) << reason;
        EXPECT_FALSE(exists(dir + "/take.wav"));
    }
    const std::string t = trash_.folder();
    EXPECT_EQ(test::readText(t + "/files/take.wav"), "take 0");
    // The first repeat of a name gets .2 before its extension, so numbering starts at 2, not 1.
    EXPECT_EQ(test::readText(t + "/files/take.2.wav"), "take 1");
    EXPECT_EQ(test::readText(t + "/files/take.3.wav"), "take 2");
    // Each trashed file gets an info file named after its name in the trash. It records the
    // original path, not the numbered one, and the simulated local time as the deletion date.
    EXPECT_EQ(
        test::readText(t + "/info/take.3.wav.trashinfo"),
        "[Trash Info]\nPath=" + Trash::escapePath(dir) + "/take.wav\nDeletionDate=2024-05-01T10:00:00\n");
    // Space becomes %20, the two UTF-8 bytes of "ä" become %C3%A4, and "%" becomes %25; the
    // slashes stay as they are.
    EXPECT_EQ(Trash::escapePath("/rec/Mic 1 ä/a%b.wav"), "/rec/Mic%201%20%C3%A4/a%25b.wav");
}

TEST_F(TrashTest, AFileOnAnotherFileSystemStays) {
    char tmpl[] = "/dev/shm/kordtrash-XXXXXX";
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
    const std::string dir = tmpl;
    struct stat a {
    }, b{};
    // Files on the same device can be moved, so the test is skipped unless /dev/shm reports a
    // different st_dev from the trash.
    if (stat(dir.c_str(), &a) != 0 || stat(trash_.folder().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        fs::remove_all(dir);
        GTEST_SKIP() << "/dev/shm is on the trash's file system";
    }
    test::writeText(dir + "/take.wav", "audio");
    std::string reason;
    EXPECT_EQ(put(dir, "take.wav", reason), Trash::Result::Elsewhere);
    EXPECT_EQ(reason, "on another file system than the trash " + trash_.folder());
    EXPECT_TRUE(exists(dir + "/take.wav"));
    // A refused file leaves no info file behind.
    EXPECT_TRUE(fs::is_empty(trash_.folder() + "/info"));
    fs::remove_all(dir);
}

}  // namespace
