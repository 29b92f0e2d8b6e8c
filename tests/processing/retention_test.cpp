// The cleanup's rules on a data folder of real files: which recordings go
// and which stay, in which order, with which log line; the room on the disk
// is a figure the case sets (the fit with a real file system is in
// retention_tmpfs_test.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "platform/clock.h"
#include "processing/cleanuppass.h"
#include "recording/inuse.h"
#include "recording/kordfile.h"
#include "recording/protectedlist.h"
#include "recordingfixture.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// Answers the same byte count for any path, so a case sets the room on the disk without filling a
// real file system.
class FixedFreeSpace final : public FreeSpace {
public:
    explicit FixedFreeSpace(uint64_t bytes) : bytes_(bytes) {}
    std::optional<uint64_t> available(const std::string&) const override { return bytes_; }

private:
    uint64_t bytes_;
};

// Out is the output folder, Channel a subfolder of it; both are configured as recording folders,
// Elsewhere is in neither.
enum class Where { Out, Channel, Elsewhere };

// The defaults describe a final, unprotected, unclaimed recording in Out, so a brace list names
// only the fields that differ: {"old", 31, 1}.
struct Rec {
    const char* name;
    // Subtracted from the simulated now; fractions are allowed, as with 30.9.
    double ageDays;
    int mib;  // length of the audio
    int32_t status = kStatusFinal;
    Where where = Where::Out;
    bool isProtected = false;
    bool claimed = false;  // the converter holds it during the pass
    bool sparse = false;   // its length without blocks (for gigabyte folders)
};

struct Case {
    const char* what;
    // 0 turns a rule off, as everyRuleOffDeletesNothing shows.
    int days, minFreeMB, maxGB;
    uint64_t freeMiB;  // what the file system says is free
    bool ageRule;      // the daily pass (else a pass for the space rules alone)
    std::vector<Rec> recs;
    // Names whose audio and descriptor must both be deleted; its size is what run must return.
    std::set<std::string> gone;
    const char* line;             // a log line's start ("" none), "$OUT" and "$CH" standing for the folders
    bool listUnreadable = false;  // the list of protected recordings cannot be read
};

// Lets gtest print the case's name in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Retention : public ::testing::TestWithParam<Case> {
protected:
    // Elsewhere leaves the switch and takes the return below it.
    std::string folderOf(Where w) const {
        switch (w) {
            case Where::Out:
                return root + "/Recordings";
            case Where::Channel:
                return root + "/Recordings/ch";
            case Where::Elsewhere:
                break;
        }
        return root + "/Elsewhere";
    }
    // The audio (`mib` MiB, written or sparse) and the descriptor, filed as
    // the writer files them.
    std::pair<std::string, std::string> write(const Rec& r) {
        const std::string dir = folderOf(r.where);
        fs::create_directories(dir);
        const std::string audio = dir + "/" + r.name + ".wav";
        // Opened with open rather than a stream so that a sparse file can be made with ftruncate.
        const int fd = open(audio.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        // MiB to bytes: 600 becomes 629145600.
        const off_t length = off_t(r.mib) << 20;
        if (r.sparse) {
            // Sets the length without writing blocks, so a gigabyte-sized folder takes almost no
            // real disk.
            EXPECT_EQ(ftruncate(fd, length), 0);
        } else {
            const std::string block(1 << 20, 'a');
            for (int i = 0; i < r.mib; ++i)
                EXPECT_EQ(::write(fd, block.data(), block.size()), ssize_t(block.size()));
        }
        close(fd);
        KORDdata d{};
        d.KORDdataversion = 2;
        // Times are in days, so 1.0 / 24 stops the recording an hour later.
        d.started = now() - r.ageDays;
        d.stopped = d.started + 1.0 / 24;
        d.status = r.status;
        d.samplerate = 8000;
        setFilePath(d, audio);
        // Every descriptor sits under the dated data folder, wherever its audio is; it reaches the
        // audio only through the path set above.
        const std::string desc = datapath + "/2024/05/01/" + r.name + ".kord";
        fs::create_directories(folderOf(desc));
        EXPECT_TRUE(writekordfile(desc, d));
        return {audio, desc};
    }
    static std::string folderOf(const std::string& path) { return fs::path(path).parent_path().string(); }

    test::AppDataSandbox sandbox;
    // A fixed simulated clock makes each recording's age exact.
    test::SimulatedTime time{{2024, 7, 1, 12, 0, 0, 0}};
    // `root` is initialized after `sandbox`, which is declared before it, so the sandbox already
    // exists.
    std::string root = sandbox.root(), datapath = root + "/Data";
};

}  // namespace

// sizeChannelFolder: the channel folder holds 1600 MiB, so ch1, its oldest file, goes and 800
// remain; outOld stays, so the output folder's total leaves out the channel subfolder.
// sizeCountsWhatItMayNotDelete: 1410 MiB in all; prot and rec count but cannot go, a brings it to
// 1210 and b to 1010, which is under the limit, so c stays.
TEST_P(Retention, DeletesTheRightRecordingsWholeAndSaysWhy) {
    const Case& c = GetParam();
    // The pass reads its rules from this snapshot; the output folder and its channel subfolder are
    // listed separately, and each gets its own size limit.
    CfgSnapshot s;
    s.datapath = datapath;
    s.folders = {folderOf(Where::Out), folderOf(Where::Channel)};
    s.cleanupdays = c.days;
    s.cleanupminfreemb = c.minFreeMB;
    s.cleanupmaxgb = c.maxGB;
    std::map<std::string, std::pair<std::string, std::string>> files;
    std::vector<std::unique_ptr<RecordingClaim>> claims;
    for (const Rec& r : c.recs) {
        files[r.name] = write(r);
        std::string error;
        if (r.isProtected)
            ASSERT_EQ(setProtected(datapath, files[r.name].second, true, error), ProtectResult::Changed)
                << error;
        if (r.claimed)
            claims.push_back(
                std::make_unique<RecordingClaim>(files[r.name].second, RecordingClaim::Mode::Try));
    }
    // A directory at the list's path makes the list of protected recordings unreadable.
    if (c.listUnreadable) fs::create_directories(protectedListPath(datapath));
    const size_t from = test::logTexts().size();
    // The case's MiB become bytes.
    FixedFreeSpace space(c.freeMiB << 20);
    CleanupPass pass(s, space);
    // ageRule picks the daily pass; run returns how many recordings it deleted.
    EXPECT_EQ(pass.run(c.ageRule), static_cast<int>(c.gone.size()));
    for (const auto& [name, paths] : files) {
        const bool gone = c.gone.count(name) > 0;
        // Audio and descriptor must both be gone, or both stay.
        EXPECT_EQ(fs::exists(paths.first), !gone) << name << " audio";
        EXPECT_EQ(fs::exists(paths.second), !gone) << name << " descriptor";
    }
    std::string line = c.line;
    for (const auto& [key, value] :
         {std::pair{"$OUT", folderOf(Where::Out)}, {"$CH", folderOf(Where::Channel)}})
        for (size_t at; (at = line.find(key)) != std::string::npos;)
            line.replace(at, std::strlen(key), value);
    // An empty expected line skips the log check.
    if (line.empty()) return;
    const std::vector<std::string> said = test::logTexts(from);
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string& t) {
        // rfind at position 0 tests only for a prefix.
        return t.rfind(line, 0) == 0;
    })) << line;
}

// roomOldestFirst: 7 MiB are free against 10 MB; c3 (5 days) goes first, leaving 9, then a1 (4
// days), leaving 11, so b2 and d4 stay. roomNever: with 8 free, rec, conv, prot and held are
// skipped although they are older; fail frees 1 MiB (9) and fin 2 (11), so newer stays.
// sizeOldest: 1500 MiB against 1 GB; deleting a, the oldest, leaves 900.
INSTANTIATE_TEST_SUITE_P(
    Cases, Retention,
    ::testing::Values(Case{"ageGoesWhateverTheStateButNeverProtectedOrHeld",
                           30,
                           0,
                           0,
                           0,
                           true,
                           {{"old", 31, 1},
                            {"oldRecording", 40, 1, kStatusRecording},
                            {"young", 30.9, 1},
                            {"kept", 40, 1, kStatusFinal, Where::Out, true},
                            {"held", 40, 1, kStatusFinal, Where::Out, false, true}},
                           {"old", "oldRecording"},
                           "Deleted $OUT/old.wav (older than 30 days)"},
                      Case{"aSpacePassLeavesTheAgeRuleAlone", 30, 1, 0, 100, false, {{"old", 40, 1}}, {}, ""},
                      Case{"roomOldestFirstUntilEnoughIsFree",
                           0,
                           10,
                           0,
                           7,
                           false,
                           {{"a1", 4, 2}, {"c3", 5, 2}, {"b2", 3, 2}, {"d4", 1, 2}},
                           {"c3", "a1"},
                           "Deleted $OUT/c3.wav (free space below 10 MB on $OUT)"},
                      Case{"roomNeverTakesOneRecordingConvertingProtectedOrHeld",
                           0,
                           10,
                           0,
                           8,
                           false,
                           {{"rec", 9, 2, kStatusRecording},
                            {"conv", 8, 2, kStatusFinished},
                            {"prot", 7, 2, kStatusFinal, Where::Out, true},
                            {"held", 6, 2, kStatusFinal, Where::Out, false, true},
                            {"fail", 5, 1, kStatusFailed},
                            {"fin", 4, 2},
                            {"newer", 1, 2}},
                           {"fail", "fin"},
                           "Deleted $OUT/fail.wav (free space below 10 MB on $OUT)"},
                      Case{"roomTouchesNoAudioOutsideTheRecordingFolders",
                           0,
                           10,
                           0,
                           8,
                           false,
                           {{"outside", 9, 2, kStatusFinal, Where::Elsewhere}, {"inside", 5, 2}},
                           {"inside"},
                           ""},
                      Case{"sizeOldestOfTheFolderUntilUnderTheLimit",
                           0,
                           0,
                           1,
                           0,
                           false,
                           {{"a", 5, 600, kStatusFinal, Where::Out, false, false, true},
                            {"b", 4, 600, kStatusFinal, Where::Out, false, false, true},
                            {"c", 3, 300, kStatusFinal, Where::Out, false, false, true}},
                           {"a"},
                           "Deleted $OUT/a.wav (recording folder $OUT above 1 GB)"},
                      Case{"sizeAChannelFolderInsideTheOutputFolderHasItsOwnLimit",
                           0,
                           0,
                           1,
                           0,
                           false,
                           {{"outOld", 9, 800, kStatusFinal, Where::Out, false, false, true},
                            {"ch1", 5, 800, kStatusFinal, Where::Channel, false, false, true},
                            {"ch2", 4, 800, kStatusFinal, Where::Channel, false, false, true}},
                           {"ch1"},
                           "Deleted $CH/ch1.wav (recording folder $CH above 1 GB)"},
                      Case{"sizeCountsWhatItMayNotDelete",
                           0,
                           0,
                           1,
                           0,
                           false,
                           {{"prot", 9, 700, kStatusFinal, Where::Out, true, false, true},
                            {"rec", 8, 300, kStatusRecording, Where::Out, false, false, true},
                            {"a", 5, 200, kStatusFinal, Where::Out, false, false, true},
                            {"b", 4, 200, kStatusFinal, Where::Out, false, false, true},
                            {"c", 3, 10, kStatusFinal, Where::Out, false, false, true}},
                           {"a", "b"},
                           ""},
                      Case{"everyRuleOffDeletesNothing", 0, 0, 0, 0, true, {{"ancient", 400, 1}}, {}, ""},
                      Case{"anUnreadableListOfProtectedRecordingsStopsEveryRule",
                           30,
                           10,
                           0,
                           0,
                           true,
                           {{"ancient", 400, 1}},
                           {},
                           "Cleanup deletes nothing: cannot read",
                           true}),
    [](const auto& info) { return std::string(info.param.what); });
