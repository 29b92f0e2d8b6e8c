// The rules the settings dialogs apply before anything is stored: channel
// names, recording folders, the MP3 bit-rate lists and the MP3 format text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "config/config.h"
#include "config/namerules.h"
#include "testsupport.h"

using namespace kord;

namespace {

// Builds a default config whose first names.size() rows carry the given names in order, with
// chcount set to match so that only those rows are in use; the list must fit in c.channels, which
// is indexed without a check.
config withNames(std::initializer_list<const char*> names) {
    config c;
    defaultconfig(c);
    c.chcount = static_cast<int>(names.size());
    int i = 0;
    for (const char* n : names) c.channels[i++].name = n;
    return c;
}

}  // namespace

// In each case self is the row being edited, or -1 for a new channel. A row may keep its own name
// in another case, but it may not take another row's name. Whitespace-only text is Blank even when
// self names a real row.
TEST(ChannelNameRules, RefusalsInTheDialogsOrder) {
    const config c = withNames({"MIC", "Lobby", "Öffnung"});
    struct Case {
        const char* name;
        int self;
        ChannelNameProblem want;
    } cases[] = {
        {"", -1, ChannelNameProblem::Blank},
        {"   \t", -1, ChannelNameProblem::Blank},
        {"  ", 0, ChannelNameProblem::Blank},
        {"Mic", -1, ChannelNameProblem::Duplicate},      // another channel, other case
        {"mic", 0, ChannelNameProblem::None},            // its own name in another case
        {"mic", 1, ChannelNameProblem::Duplicate},       // editing another row
        {"MIC ", -1, ChannelNameProblem::None},          // compared untrimmed
        {"öFFNUNG", -1, ChannelNameProblem::Duplicate},  // upper-casing beyond ASCII
        {"A/B:C", -1, ChannelNameProblem::None},         // expandmask makes A_B_C of it
        {"Booth %yy%", -1, ChannelNameProblem::None},    // kept literally in file names
        {"..", -1, ChannelNameProblem::Unusable},
        {"x\\..\\y", -1, ChannelNameProblem::Unusable},
        {"\\root", -1, ChannelNameProblem::Unusable},
        {"line\nbreak", -1, ChannelNameProblem::Unusable},
        {"Studio 2", -1, ChannelNameProblem::None},
    };
    // Each failure prints the quoted name and the self row, so a broken case can be found in the
    // table.
    for (const Case& k : cases)
        EXPECT_EQ(validateChannelName(c, k.name, k.self), k.want) << '"' << k.name << "\" self " << k.self;
    EXPECT_STREQ(channelNameProblemText(ChannelNameProblem::Blank), "Please enter channel name");
    EXPECT_STREQ(channelNameProblemText(ChannelNameProblem::Duplicate),
                 "Channel with the same name already exists. Please select a different channel name.");
}

// Row 5 lies past chcount 1, so its name is never compared and "spare" passes even though the
// names differ only in case.
TEST(ChannelNameRules, OnlyChannelsInUseCount) {
    config c = withNames({"One"});
    c.channels[5].name = "Spare";  // a row beyond the count
    EXPECT_EQ(validateChannelName(c, "spare", -1), ChannelNameProblem::None);
}

// The locked folder is made read-and-execute for its owner only (0500), so it exists but cannot be
// written; it is set back to 0700 at the end.
TEST(RecordingFolderRules, UsableFoldersOnly) {
    test::TempDir tmp;
    const std::string& dir = tmp.path();
    const std::string locked = dir + "/locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    EXPECT_EQ(recordingFolderProblem(dir), "");
    EXPECT_NE(recordingFolderProblem("relative/folder").find("not an absolute path"), std::string::npos);
    EXPECT_NE(recordingFolderProblem(dir + "/missing").find("does not exist"), std::string::npos);
    test::writeText(dir + "/file", "x");
    // A plain file gives the same "does not exist" text as a missing path, so only a real
    // directory is accepted.
    EXPECT_NE(recordingFolderProblem(dir + "/file").find("does not exist"), std::string::npos);
    // root may write anywhere; the check matters only for other users.
    if (::geteuid() != 0) {
        EXPECT_NE(recordingFolderProblem(locked).find("may not write"), std::string::npos);
    }
    ::chmod(locked.c_str(), 0700);
}

TEST(Mp3Settings, BitrateListsPerRate) {
    struct Case {
        int rate;
        size_t count;
        int first, last;
    } cases[] = {
        {48000, 14, 320, 32}, {44100, 14, 320, 32}, {32000, 14, 320, 32}, {22050, 14, 160, 8},
        {16000, 14, 160, 8},  {11025, 12, 128, 8},  {8000, 12, 128, 8},
    };
    for (const Case& k : cases) {
        const std::vector<int> l = bitrateList(k.rate);
        // ASSERT stops this case before front() and back() could be called on a list of the wrong
        // length.
        ASSERT_EQ(l.size(), k.count) << k.rate;
        EXPECT_EQ(l.front(), k.first) << k.rate;
        EXPECT_EQ(l.back(), k.last) << k.rate;
        // is_sorted over the reversed range checks that the list never rises, i.e. it runs from
        // highest to lowest bit-rate.
        EXPECT_TRUE(std::is_sorted(l.rbegin(), l.rend())) << k.rate;
    }
}

// The first opt field picks the mode text (0 CBR, 1 VBR, 2 ABR) and the last one the CRC text. The
// CBR cases show the first entry of that rate's list (320 at 44100, 160 at 22050), and the VBR
// quality shown is the fifth field.
TEST(Mp3Settings, FormatText) {
    struct Case {
        opt mp3;
        int rate;
        const char* want;
    } cases[] = {
        {{0, 0, 0, 5, 5, true}, 44100, "MP3 Mode: CBR; Bitrate: 320 Kb/s; CRC Enabled;"},
        {{0, 0, 0, 5, 5, false}, 22050, "MP3 Mode: CBR; Bitrate: 160 Kb/s; CRC Disabled;"},
        {{1, 0, 3, 5, 7, true}, 44100, "MP3 Mode: VBR; Quality: 7; CRC Enabled;"},
        {{2, 0, 9, 4, 5, false}, 8000, "MP3 Mode: ABR; Average Bitrate: 64 Kb/s; CRC Disabled;"},
    };
    for (const Case& k : cases) EXPECT_EQ(getmp3string(k.mp3, k.rate), k.want);
}
