// Names and masks come from the settings file and the dialogs: none may put a
// recording or its descriptor outside their folders, and a name that is not
// UTF-8 gives a descriptor that names the file really written.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/paths.h"
#include "recorder_fixture.h"
#include "recording/freename.h"
#include "recording/naming.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

TEST(Naming, NamesThatLeaveTheirFolderAreRefused) {
    const std::string illegal = maskProblemText(MaskProblem::IllegalCharacter);
    const TDateTime t = encodeDateTime({2024, 1, 5, 9, 3, 2, 0});
    const struct {
        const char* name;
        const char* mask;
        std::string message;
    } cases[] = {
        {"x\\..\\..\\victim\\v", "%yy%-%name%", illegal},
        {"..", "%name%\\x", illegal},
        {"c", "..\\victim\\%name%", illegal},
        {"c", "\\victim\\%name%", illegal},
        {"\\root", "%name%", illegal},
        {"c", "", maskProblemText(MaskProblem::NoChannelName)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.mask);
        try {
            expandmask(c.name, c.mask, t);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // Dots that are part of a name are no step up.
    EXPECT_EQ(expandmask("a..b", "%name%\\...", t), "a..b\\...");
    // Entered in the dialog, such masks get the first message; an empty one the second.
    EXPECT_EQ(validateMask("..\\victim\\%name%"), MaskProblem::IllegalCharacter);
    EXPECT_EQ(validateMask("\\abs\\%name%"), MaskProblem::IllegalCharacter);
    EXPECT_EQ(validateMask(""), MaskProblem::NoChannelName);
}

// The two reported ways out of the channel folder, each with a file already
// standing where the recording would have gone.
TEST_F(RecorderTest, NameOrMaskCannotWriteOutsideTheChannelFolder) {
    const struct {
        const char* what;
        std::string name, mask, victim;
    } cases[] = {
        {"name", "x\\..\\..\\victim\\v", "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%",
         sandbox.root() + "/victim/v.wav"},
        {"mask", "Channel1", "..\\victim\\%name%", sandbox.root() + "/victim/Channel1.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(c.victim, "victim");
        cfg.mask = c.mask;
        TChannel& ch = makeChannel(1, false, c.name);
        EXPECT_NO_THROW(ch.startrecording());
        EXPECT_FALSE(ch.fileOpen());
        EXPECT_NE(ch.notRecording(), "");
        EXPECT_EQ(readText(c.victim), "victim");
        ch.stoprecording();
        ch.disconnect();
        this->ch.reset();
    }
    pump();
    EXPECT_TRUE(descriptors().empty());
    for (const auto& e : fs::recursive_directory_iterator(sandbox.root()))
        EXPECT_NE(e.path().extension(), ".kord") << e.path();
}

TEST_F(RecorderTest, NameThatIsNotUtf8NamesTheSameFileInItsDescriptor) {
    TChannel& c = makeChannel(1, false, std::string("bad\xff\xfename"));
    c.startrecording();
    feed(300, 100);
    c.stoprecording();
    pump();
    auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(filePath(ds[0]), folder + "/2024-05-01-10-00-00-bad\xef\xbf\xbd\xef\xbf\xbdname.wav");
    EXPECT_TRUE(fs::exists(filePath(ds[0])));
}

// However many recordings share a start second, none overwrites another; the
// number is found among taken names by halving, from either of the two files.
TEST(FreeName, NeverATakenNumber) {
    TempDir d;
    const std::string audio = d / "a", kord = d / "k";
    const struct {
        const char* what;
        int audioUpTo, kordUpTo;  // names 1..N taken (1 = no number)
        int expected;
    } cases[] = {
        {"none", 0, 0, 1},
        {"first", 1, 0, 2},
        {"descriptor only", 0, 1, 2},
        {"999", 999, 0, 1000},
        {"1000 and one descriptor more", 1000, 1001, 1002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(d.path());
        fs::create_directories(d.path());
        for (int n = 1; n <= c.audioUpTo; ++n) writeText(numberedName(audio, n, ".wav"), "x");
        for (int n = 1; n <= c.kordUpTo; ++n) writeText(numberedName(kord, n, ".kord"), "x");
        EXPECT_EQ(freeRecordingNumber(audio, kord), c.expected);
    }
    int err = 0;
    UniqueFd dir = openUserFolder(d.path(), false, err);
    EXPECT_FALSE(claimNewFile(dir.get(), fileNameOf(numberedName(audio, 5, ".wav")), err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_TRUE(claimNewFile(dir.get(), fileNameOf(numberedName(audio, 2000, ".wav")), err));
}

TEST_F(RecorderTest, NameClashPast999TakesTheNextNumber) {
    const std::string base = folder + "/2024-05-01-10-00-00-Channel1";
    writeText(base + ".wav", "first");
    for (int n = 2; n <= 999; ++n) writeText(base + "-" + std::to_string(n) + ".wav", "older");
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(300, 100);
    c.stoprecording();
    pump();
    auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(filePath(ds[0]), base + "-1000.wav");
    EXPECT_EQ(readText(base + "-999.wav"), "older");
    EXPECT_EQ(readText(base + ".wav"), "first");
}

// Where a channel is set up, a name, folder and mask whose longest file
// path would not fit a descriptor are named at once, with the length.
TEST(RecordingPath, ProblemsAreFoundWhereAChannelIsSetUp) {
    const struct {
        const char* what;
        std::string name, folder, mask;
        std::string problemStart;  // "" when it can record
    } cases[] = {
        {"ordinary", "Studio A", "/srv/rec", "%yy%\\%mn%\\%name%-%hh%%nn%", ""},
        {"long name", std::string(245, 'n'), "/srv/rec", "%name%",
         "The recording path of channel " + std::string(245, 'n') + " would be 261 characters"},
        {"exactly fits", std::string(244, 'n'), "/srv/rec", "%name%", ""},
        {"long folder", "A", "/" + std::string(250, 'f'), "%yy%-%mn%-%dd%-%name%",
         "The recording path of channel A would be 271 characters"},
        {"a mask that leaves the folder", "A", "/srv/rec", "..\\x\\%name%",
         maskProblemText(MaskProblem::IllegalCharacter)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = recordingPathProblem(c.name, c.folder, c.mask);
        if (c.problemStart.empty())
            EXPECT_EQ(p, "");
        else
            EXPECT_EQ(p.rfind(c.problemStart, 0), 0u) << p;
    }
}
