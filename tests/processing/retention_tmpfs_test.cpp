// The free-space rule on a real, small file system filled by the recorder's
// own recordings: a 4 MiB tmpfs, mounted in a mount namespace of this
// thread's own (so nothing outside the test sees it), holds a channel's
// one-minute files; the pass must bring the free room up to the limit by
// deleting the oldest finished ones, sparing a protected one and the file
// still being written.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "processing/cleanuppass.h"
#include "recorder_fixture.h"
#include "recording/protectedlist.h"
#include "recordingfixture.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

uint64_t freeBytes(const std::string& folder) {
    struct statvfs s {};
    return statvfs(folder.c_str(), &s) == 0 ? uint64_t(s.f_bavail) * s.f_frsize : 0;
}

// The descriptor paths under `datapath`, by name (names start with the time).
std::vector<std::string> descriptorPaths(const std::string& datapath) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(datapath))
        if (e.is_regular_file() && e.path().extension() == ".kord") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(RecorderTest, RoomRuleOnASmallFileSystemFilledByRecordings) {
    fs::create_directories(folder);
    // A private copy of the mount table for this thread, where the tmpfs
    // lives and dies with the test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own (" << std::strerror(errno)
                     << "): run as root, or under unshare -rm, for the tmpfs test";
    if (mount("kord-retention", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs at " << folder << " (" << std::strerror(errno) << ")";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};

    // 8 kHz, 16-bit mono: 960,000 bytes a minute, split every minute. Three
    // and a half minutes: three finished files and one still being written,
    // about 3.4 of the 4 MiB.
    cfg.splitinterval = 0;
    cfg.timealign = false;
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(210000, 1000);
    const std::vector<std::string> descs = descriptorPaths(cfg.datapath);
    ASSERT_EQ(descs.size(), 4u);
    std::vector<KORDdata> ds;
    for (const std::string& p : descs) {
        KORDdata d{};
        ASSERT_TRUE(readkordfile(p, d));
        ds.push_back(d);
    }
    ASSERT_EQ(ds[3].status, kStatusRecording);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ds[i].status, kStatusFinal);
    ASSERT_LT(freeBytes(folder), 1u << 20);

    // The oldest is protected: the next two must go to free 2 MiB.
    std::string error;
    ASSERT_EQ(setProtected(cfg.datapath, descs[0], true, error), ProtectResult::Changed) << error;
    CfgSnapshot s;
    s.datapath = cfg.datapath;
    s.folders = {folder};
    s.cleanupdays = 0;
    s.cleanupminfreemb = 2;
    SystemFreeSpace space;
    EXPECT_TRUE(CleanupPass::lowOnSpace(s, space));
    const size_t from = statusLog().lines().size();
    CleanupPass pass(s, space);
    EXPECT_EQ(pass.run(false), 2);

    EXPECT_GE(freeBytes(folder), 2u << 20);
    EXPECT_FALSE(CleanupPass::lowOnSpace(s, space));
    const bool kept[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fs::exists(filePath(ds[i])), kept[i]) << i;
        EXPECT_EQ(fs::exists(descs[i]), kept[i]) << i;
    }
    EXPECT_TRUE(logHas("Deleted " + filePath(ds[1]) + " (free space below 2 MB on " + folder + ")", from));
    EXPECT_TRUE(logHas("Deleted " + filePath(ds[2]) + " (free space below 2 MB on " + folder + ")", from));

    // The file being written goes on and finishes whole.
    feed(1000, 1000);
    c.stoprecording();
    pump();
    KORDdata last{};
    ASSERT_TRUE(readkordfile(descs[3], last));
    EXPECT_EQ(last.status, kStatusFinal);
}
