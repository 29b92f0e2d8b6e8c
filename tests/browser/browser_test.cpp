// The recordings browser without its window: what a scan lists and counts,
// the filters, the sort orders, deleting and copying recordings, and the
// editor's command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "browser/editor.h"
#include "browser/fileops.h"
#include "browser/scan.h"
#include "browser/sorting.h"
#include "browser/textfold.h"
#include "process.h"
#include "recording/inuse.h"
#include "recording/kordfile.h"
#include "recording/protectedlist.h"
#include "recordings.h"
#include "testsupport.h"

namespace kord {
namespace {

using test::RecordingSpec;
namespace fs = std::filesystem;

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

std::vector<std::string> channels(const std::vector<TKORD>& rows) {
    std::vector<std::string> out;
    for (const TKORD& r : rows) out.push_back(r.channel);
    return out;
}

ScanResult scan(const std::string& datapath, const ScanFilter& f = {}) {
    std::atomic<bool> abort{false};
    return scanDescriptors(datapath, f, abort);
}

TEST(BrowserScan, EmptyOrMissingDataFolderCountsNothing) {
    test::RecordingsFolder folder;
    for (const std::string& path : {folder.datapath(), folder.datapath() + "/nothing-here"}) {
        ScanResult r = scan(path);
        EXPECT_EQ(r.totalcount, 0) << path;
        EXPECT_TRUE(r.records.empty()) << path;
        EXPECT_TRUE(r.skipped.empty()) << path;
    }
}

// Ten readable recordings, three of them from a microphone channel; around
// them what is not a readable descriptor.
class BrowserFilters : public ::testing::Test {
protected:
    void SetUp() override {
        add("MIC 1", {2026, 3, 5, 9, 0, 0}, 2);
        add("Room mic", {2026, 3, 6, 12, 0, 0}, 2);
        add("Mic stand", {2026, 3, 8, 8, 0, 0}, 2);
        // From 23:50 on the 4th to 00:10 on the 5th.
        add("Night", {2026, 3, 4, 23, 50, 0}, 1200);
        add("Early", {2026, 3, 7, 0, 1, 0}, 1);
        add("Late", {2026, 3, 6, 23, 59, 0}, 1);
        add("Studio", {2026, 3, 3, 10, 0, 0}, 1);
        add("Lobby", {2026, 3, 2, 10, 0, 0}, 1);
        add("Hotline", {2026, 3, 1, 10, 0, 0}, 1);
        missingAudio = add("Desk", {2026, 3, 1, 11, 0, 0}, 1);
        ::unlink(folder.lastAudio.c_str());

        // An upper-case extension is not a descriptor.
        fs::copy_file(missingAudio, folder.datapath() + "/2026/03/01/other.KORD");
        // A cut descriptor: skipped with its reason, not counted.
        std::vector<uint8_t> bytes = test::readFile(missingAudio);
        bytes.resize(700);
        std::ofstream(folder.datapath() + "/2026/03/01/cut.kord", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), 700);
        // A record with a state no recorder writes.
        KORDdata bad{};
        readkordfile(missingAudio, bad);
        bad.status = 9;
        writekordfile(folder.datapath() + "/2026/03/01/badstate.kord", bad);
    }
    std::string add(const std::string& name, CalendarTime at, double seconds) {
        return folder.add({name, at, seconds});
    }

    test::RecordingsFolder folder;
    std::string missingAudio;
};

TEST_F(BrowserFilters, FiltersKeepTheRowsTheyShouldAndTheTotalStays) {
    const TDateTime d5 = encodeDateTime({2026, 3, 5, 14, 0, 0}), d6 = encodeDateTime({2026, 3, 6, 8, 0, 0});
    struct Case {
        const char* what;
        ScanFilter filter;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"no filter",
         {},
         {"Desk", "Early", "Hotline", "Late", "Lobby", "MIC 1", "Mic stand", "Night", "Room mic", "Studio"}},
        {"mic in lower case", {true, "mic"}, {"MIC 1", "Mic stand", "Room mic"}},
        {"empty text lists everything",
         {true, ""},
         {"Desk", "Early", "Hotline", "Late", "Lobby", "MIC 1", "Mic stand", "Night", "Room mic", "Studio"}},
        {"text nobody has", {true, "xyz"}, {}},
        // The 5th to the 6th (times of day do not matter): the recording
        // across midnight into the 5th is in, one at 00:01 on the 7th is out.
        {"5th to 6th", {false, "", true, d5, d6}, {"Late", "MIC 1", "Night", "Room mic"}},
        {"both filters", {true, "MIC", true, d5, d6}, {"MIC 1", "Room mic"}},
        {"days in the wrong order", {false, "", true, d6, d5}, {}},
    };
    for (const Case& c : cases) {
        ScanResult r = scan(folder.datapath(), c.filter);
        std::vector<std::string> got = channels(r.records);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.shown) << c.what;
        EXPECT_EQ(r.totalcount, 10) << c.what;
        ASSERT_EQ(r.skipped.size(), 2u) << c.what;
    }
}

TEST_F(BrowserFilters, UnusableDescriptorsAreNamedAndAMissingAudioMarksItsRow) {
    ScanResult r = scan(folder.datapath());
    std::vector<std::string> reasons;
    for (auto& s : r.skipped) reasons.push_back(fs::path(s.path).filename().string() + ": " + s.reason);
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"badstate.kord: unknown status 9",
                                                 "cut.kord: size 700 instead of 1372 bytes"}));
    for (const TKORD& row : r.records) {
        if (row.channel == "Desk") {
            EXPECT_EQ(statusText(row), "Audio missing");
            EXPECT_FALSE(isReady(row));
            EXPECT_TRUE(isDeletable(row));
        } else {
            EXPECT_EQ(statusText(row), "Ready") << row.channel;
            EXPECT_TRUE(isReady(row));
        }
    }
}

// What stands at a recording's audio name decides its row's state: the scan
// reads each audio folder's listing once instead of asking per recording, and
// must still tell a file from a folder, a link or nothing.
TEST(BrowserScan, TheAudioNameHoldsAFileAFolderALinkOrNothing) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& audio);
        const char* status;
        const char* other = "Ready";  // the recording beside it
    };
    const Case cases[] = {
        {"the recording itself", [](const std::string&) {}, "Ready"},
        {"nothing", [](const std::string& a) { fs::remove(a); }, "Audio missing"},
        {"a folder", [](const std::string& a) { fs::remove(a); fs::create_directory(a); }, "Not a file"},
        {"a link to a file",
         [](const std::string& a) {
             fs::rename(a, a + ".real");
             fs::create_symlink(a + ".real", a);
         },
         "Not a file"},
        {"its folder gone",
         [](const std::string& a) { fs::remove_all(fs::path(a).parent_path()); },
         "Audio missing", "Audio missing"},
    };
    for (const Case& c : cases) {
        test::RecordingsFolder folder;
        folder.add({"Desk", {2026, 3, 1, 11, 0, 0}, 1});
        // A second recording in the same folder keeps the listing's other
        // entries in play.
        folder.add({"Lobby", {2026, 3, 1, 12, 0, 0}, 1});
        c.plant(folder.lastAudio);
        ScanResult r = scan(folder.datapath());
        ASSERT_EQ(r.records.size(), 2u) << c.what;
        for (const TKORD& row : r.records)
            EXPECT_EQ(statusText(row), row.channel == "Lobby" ? c.status : c.other) << c.what << ": " << row.channel;
    }
}

TEST_F(BrowserFilters, AnAbortedScanStopsAndSaysSo) {
    std::atomic<bool> abort{true};
    ScanResult r = scanDescriptors(folder.datapath(), {}, abort);
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(r.records.empty());
}

TKORD row(const std::string& ch, CalendarTime started, double seconds, int status = kStatusFinal,
          Codec format = Codec::Wav) {
    TKORD r;
    r.channel = ch;
    r.channelKey = foldCase(ch);
    r.started = encodeDateTime(started);
    r.stopped = addMilliseconds(r.started, static_cast<int64_t>(seconds * 1000));
    r.duration = r.stopped - r.started;
    r.status = status;
    r.format = format;
    return r;
}

TEST(BrowserSort, ColumnsSortInTheirNaturalOrderAndASecondClickReverses) {
    const std::vector<TKORD> rows = {
        row("beta", {2026, 3, 2, 9, 0, 0}, 90000, kStatusFailed, Codec::Mp3),  // 25 h: wraps to 1 h
        row("Alpha", {2026, 3, 1, 23, 0, 0}, 7200, kStatusRecording, Codec::Wav),
        row("gamma", {2026, 3, 3, 1, 0, 0}, 60, kStatusFinal, Codec::Mp3),
    };
    struct Case {
        Column column;
        std::vector<std::string> natural;
    };
    const Case cases[] = {
        {Column::Channel, {"Alpha", "beta", "gamma"}}, {Column::Date, {"Alpha", "beta", "gamma"}},
        {Column::Time, {"gamma", "beta", "Alpha"}},    {Column::Duration, {"gamma", "beta", "Alpha"}},
        {Column::Status, {"beta", "gamma", "Alpha"}},  // FAIL, Ready, Recording...
    };
    for (const Case& c : cases) {
        SortState state;
        std::vector<TKORD> r = rows;
        EXPECT_TRUE(state.click(r, c.column));
        EXPECT_EQ(channels(r), c.natural) << static_cast<int>(c.column);
        EXPECT_FALSE(state.click(r, c.column));
        std::vector<std::string> reversed(c.natural.rbegin(), c.natural.rend());
        EXPECT_EQ(channels(r), reversed) << static_cast<int>(c.column);
        // A new scan keeps the order of the last click.
        std::vector<TKORD> fresh = rows;
        state.resort(fresh);
        EXPECT_EQ(channels(fresh), reversed) << static_cast<int>(c.column);
    }
    // Before any click a scan lists the channels in reverse.
    std::vector<TKORD> r = rows;
    SortState().resort(r);
    EXPECT_EQ(channels(r), (std::vector<std::string>{"gamma", "beta", "Alpha"}));
}

TEST(BrowserRows, TextsOfARow) {
    TKORD r = row("Mic", {2026, 3, 4, 14, 3, 27}, 3725.5, kStatusFinished, Codec::Mp3);
    EXPECT_EQ(formatDate(r.started), "04.03.2026");
    EXPECT_EQ(formatTime(r.started), "14:03:27");
    EXPECT_EQ(formatSpan(r.duration), "01:02:05");
    EXPECT_EQ(formatSpan(-0.5), "00:00:00");
    // Whole seconds stored a hair below themselves still show as themselves.
    for (int h : {9, 10, 14, 23}) {
        const TDateTime t = encodeDateTime({2026, 3, 4, h, 0, 0});
        EXPECT_EQ(formatTime(t), (h < 10 ? "0" : "") + std::to_string(h) + ":00:00");
        EXPECT_EQ(formatSpan(addMilliseconds(t, 8000) - t), "00:00:08");
    }
    EXPECT_EQ(std::string(formatName(r.format)), "MP3");
    EXPECT_EQ(statusText(r), "Compressing...");
    EXPECT_EQ(foldCase("küche Mic"), "KÜCHE MIC");
}

// The Format column and the extension a copy gets when the file has none.
TEST(BrowserRows, FormatNamesAndExtensions) {
    struct Case {
        Codec format;
        const char* name;
        const char* extension;
    } cases[] = {
        {Codec::Wav, "WAV", ".wav"},    {Codec::Mp3, "MP3", ".mp3"},
        {Codec::Flac, "FLAC", ".flac"}, {Codec::Opus, "Opus", ".opus"},
        {codecFromNumber(7), "WAV", ".wav"},  // written elsewhere: shown as WAV
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(formatName(c.format), c.name) << codecNumber(c.format);
        EXPECT_STREQ(formatExtension(c.format), c.extension) << codecNumber(c.format);
    }
}

class BrowserFiles : public ::testing::Test {
protected:
    TKORD listed(const std::string& desc) {
        for (TKORD& r : scan(folder.datapath()).records)
            if (r.descpath == desc) return r;
        ADD_FAILURE() << desc << " not listed";
        return {};
    }
    std::vector<std::string> folders() { return {folder.recpath()}; }
    test::RecordingsFolder folder;
};

TEST_F(BrowserFiles, DeletingTakesFinishedAndFailedRecordingsOnly) {
    struct Case {
        int status;
        DeleteOutcome outcome;
    };
    const Case cases[] = {
        {kStatusFinal, DeleteOutcome::Deleted},
        {kStatusFailed, DeleteOutcome::Deleted},
        {kStatusRecording, DeleteOutcome::Kept},
        {kStatusFinished, DeleteOutcome::Kept},
    };
    for (const Case& c : cases) {
        const std::string desc = folder.add({"Ch", {2026, 3, 1, 10, 0, 0}, 0.2, c.status});
        const std::string audio = folder.lastAudio;
        TKORD r = listed(desc);
        r.status = kStatusFinal;  // the row may be old: the descriptor decides
        std::string reason;
        EXPECT_EQ(deleteRecording(r, folder.datapath(), folders(), reason), c.outcome) << c.status;
        const bool gone = c.outcome == DeleteOutcome::Deleted;
        EXPECT_EQ(exists(desc), !gone) << c.status;
        EXPECT_EQ(exists(audio), !gone) << c.status;
    }
}

TEST_F(BrowserFiles, ARecordingInUseOrNamingAFileElsewhereStays) {
    const std::string desc = folder.add({"Ch", {2026, 3, 1, 10, 0, 0}, 0.2});
    const std::string audio = folder.lastAudio;
    TKORD r = listed(desc);
    std::string reason;
    {
        RecordingClaim converting(desc, RecordingClaim::Mode::Wait);
        EXPECT_EQ(deleteRecording(r, folder.datapath(), folders(), reason), DeleteOutcome::Busy);
        EXPECT_TRUE(exists(desc) && exists(audio));
    }
    // Protected after the row was listed (from the command line, say): the
    // list as it is now decides; the next scan shows the mark.
    ASSERT_EQ(setProtected(folder.datapath(), desc, true, reason), ProtectResult::Changed) << reason;
    EXPECT_EQ(deleteRecording(r, folder.datapath(), folders(), reason), DeleteOutcome::Kept);
    EXPECT_EQ(reason, "protected");
    EXPECT_TRUE(exists(desc) && exists(audio));
    EXPECT_TRUE(listed(desc).isProtected);
    ASSERT_EQ(setProtected(folder.datapath(), desc, false, reason), ProtectResult::Changed) << reason;
    EXPECT_FALSE(listed(desc).isProtected);
    // The same recording named by a folder the recorder does not write in.
    EXPECT_EQ(deleteRecording(r, folder.datapath(), {folder.base() + "Logs"}, reason), DeleteOutcome::Kept);
    EXPECT_EQ(reason, "outside the recording folders");
    EXPECT_TRUE(exists(desc) && exists(audio));
    EXPECT_EQ(deleteRecording(r, folder.datapath(), folders(), reason), DeleteOutcome::Deleted);
    EXPECT_FALSE(exists(desc) || exists(audio));
    // Already gone (the cleanup was quicker): nothing left to do.
    EXPECT_EQ(deleteRecording(r, folder.datapath(), folders(), reason), DeleteOutcome::Deleted);
}

TEST_F(BrowserFiles, TheConverterWaitsForADeletionAndFindsTheRecordingGone) {
    const std::string desc = folder.add({"Ch", {2026, 3, 1, 10, 0, 0}, 0.2});
    std::atomic<bool> converterHeld{false};
    std::thread converter;
    {
        RecordingClaim deleting(desc, RecordingClaim::Mode::Try);
        ASSERT_TRUE(deleting.held());
        converter = std::thread([&] {
            RecordingClaim c(desc, RecordingClaim::Mode::Wait);
            converterHeld = c.held();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(converterHeld.load());
        EXPECT_TRUE(RecordingClaim::busy(desc));
        // Another spelling of the same path is the same recording.
        EXPECT_FALSE(
            RecordingClaim(folder.datapath() + "/./2026//03/01/" + fs::path(desc).filename().string(),
                           RecordingClaim::Mode::Try)
                .held());
    }
    converter.join();
    EXPECT_TRUE(converterHeld.load());
    EXPECT_FALSE(RecordingClaim::busy(desc));
}

TEST_F(BrowserFiles, SaveAsKeepsTheRecordingsOwnExtension) {
    const std::string desc = folder.add({"Ch", {2026, 3, 1, 10, 0, 0}, 0.5, kStatusFinal, Codec::Mp3});
    TKORD r = listed(desc);
    test::TempDir out;
    std::string error;
    EXPECT_EQ(saveCopy(r, out / "copy.wav", folders(), error), out / "copy.mp3") << error;
    EXPECT_EQ(test::readFile(out / "copy.mp3"), test::readFile(r.audiopath));
    EXPECT_FALSE(exists(out / "copy.wav"));
    // An existing file of that name is replaced.
    test::writeText(out / "copy.mp3", "old");
    EXPECT_EQ(saveCopy(r, out / "copy.mp3", folders(), error), out / "copy.mp3");
    EXPECT_EQ(test::readFile(out / "copy.mp3"), test::readFile(r.audiopath));
    // The file's bytes decide, not the descriptor's target format: a WAV
    // whose conversion to MP3 never happened is copied as a WAV.
    TKORD w = listed(folder.add({"Ch", {2026, 3, 1, 11, 0, 0}, 0.5, kStatusFinal, Codec::Wav}));
    w.format = Codec::Mp3;
    EXPECT_EQ(saveCopy(w, out / "other.mp3", folders(), error), out / "other.wav") << error;
    // Never onto the recording itself, never from outside the folders, and a
    // missing file says so.
    EXPECT_EQ(saveCopy(r, r.audiopath, folders(), error), "");
    EXPECT_EQ(error, "The copy would replace the recording itself");
    EXPECT_EQ(saveCopy(r, out / "x", {out.path()}, error), "");
    EXPECT_EQ(error, "Refused " + r.audiopath + ": outside the recording folders");
    ::unlink(r.audiopath.c_str());
    EXPECT_EQ(saveCopy(r, out / "x", folders(), error), "");
    EXPECT_EQ(error, "The audio file is missing: " + r.audiopath);
    EXPECT_EQ(saveCopy(r, out / "no-such-folder/copy", folders(), error), "");
}

TEST(BrowserEditor, CommandWordsAndThePath) {
    struct Case {
        const char* command;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"xdg-open", {"xdg-open", "/r/a b.wav"}},
        {"audacity --x", {"audacity", "--x", "/r/a b.wav"}},
        {"\"/opt/My Editor/ed\" -f %f -q", {"/opt/My Editor/ed", "-f", "/r/a b.wav", "-q"}},
        {"  ", {}},
        {"ed; rm -rf /", {"ed;", "rm", "-rf", "/", "/r/a b.wav"}},  // no shell: just words
    };
    for (const Case& c : cases) EXPECT_EQ(editorArguments(c.command, "/r/a b.wav"), c.argv) << c.command;
}

TEST(BrowserEditor, TheEditorStartsWithThePathAndAMissingOneIsReported) {
    test::TempDir dir;
    test::writeText(dir / "in file.wav", "audio");
    EXPECT_EQ(launchEditor("cp %f \"" + dir / "out.wav" + "\"", dir / "in file.wav"), "");
    EXPECT_TRUE(test::waitUntil([&] { return test::readText(dir / "out.wav") == "audio"; },
                                std::chrono::seconds(10)));
    EXPECT_EQ(launchEditor("kord-no-such-editor", dir / "in file.wav"),
              "Can not start kord-no-such-editor: No such file or directory");
    EXPECT_EQ(launchEditor("", "x"), "No editor command is set");
}

}  // namespace
}  // namespace kord
