// Write outages and vanished files: what a recording keeps and says when its
// file cannot be written, or is deleted while it records.
#include <algorithm>
#include <filesystem>

#include "../codecs/filesizelimit.h"
#include "recorder_fixture.h"
#include "recording/descriptorhandlers.h"
#include "platform/paths.h"
#include "recording/wavwriter.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

// Every file holds the counting ramp from where the stream was when it
// started, and exactly as many frames as its descriptor's times span.
void expectTruthfulFile(const KORDdata& d, TDateTime origin, int rate) {
    SCOPED_TRACE(filePath(d));
    const WavContent wav = readWav(filePath(d));
    ASSERT_TRUE(wav.ok);
    const int64_t first = millisecondsBetween(origin, d.started) * rate / 1000;
    const int64_t spanned = millisecondsBetween(d.started, d.stopped) * rate / 1000;
    EXPECT_EQ(static_cast<int64_t>(wav.samples.size()), spanned);
    for (size_t j = 0; j < wav.samples.size(); ++j)
        ASSERT_EQ(wav.samples[j], static_cast<int16_t>(first + static_cast<int64_t>(j))) << j;
}

int countStarting(const std::vector<std::string>& log, const std::string& prefix) {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

}  // namespace

// A full disk for 20 s: the file ends where its audio ends, the recording goes
// on in a new file when space returns, and two lines tell the story.
TEST_F(RecorderTest, FullDiskEndsTheFileTruthfullyAndResumesInANewOne) {
    cfg.splitinterval = 2;  // 15 minutes: no split gets in the way
    const TDateTime origin = now();
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(10000, -1);
    {
        // Descriptors are not written meanwhile: only the audio meets the limit.
        FileSizeLimit full(16);
        for (int t = 0; t < 200; ++t) {
            const int16_t level = 0;
            std::vector<int16_t> block(kRate / 10);
            for (auto& s : block) s = ramp++;
            std::lock_guard g(device.listLock());
            ch->process(block.data(), static_cast<int>(block.size() * 2), 100 + level);
            time->advanceMs(100);
        }
        EXPECT_TRUE(ch->writerForTest()->inOutage());
    }
    feed(10000, -1);
    EXPECT_FALSE(ch->writerForTest()->inOutage());
    c.stoprecording();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 2u);
    for (const auto& d : ds) {
        EXPECT_EQ(d.status, kStatusFinal);
        expectTruthfulFile(d, origin, kRate);
    }
    // The first file kept at least what reached the disk before the limit.
    EXPECT_GE(millisecondsBetween(ds[0].started, ds[0].stopped), 8000);
    EXPECT_EQ(millisecondsBetween(origin, ds[1].started), 30000);
    EXPECT_EQ(millisecondsBetween(origin, ds[1].stopped), 40000);
    const auto log = logTexts();
    EXPECT_EQ(
        countStarting(log, "Writing stopped for Channel1: Failed to write data to file (File too large)"), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(countStarting(log, "Writing resumed for Channel1 after "), 1);
    const double lost = millisecondsBetween(ds[0].stopped, ds[1].started) / 1000.0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "Writing resumed for Channel1 after %.1f s lost: ", lost);
    EXPECT_EQ(countStarting(log, expected), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(countStarting(log, "Channel"), 0);
}

// The output folder deleted while a channel records: noticed within a second,
// the lost file's descriptor withdrawn, and the recording goes on at once in
// a new file in the folder made anew.
TEST_F(RecorderTest, DeletedFolderIsNoticedAndRecordingGoesOn) {
    const TDateTime origin = now();
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(5000, -1);
    const std::string lostFile = ch->writerForTest()->currentFile();
    fs::remove_all(folder);
    feed(1000, -1);
    feed(4000, -1);
    c.stoprecording();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_NE(filePath(ds[0]), lostFile);
    expectTruthfulFile(ds[0], origin, kRate);
    EXPECT_LE(millisecondsBetween(origin, ds[0].started), 6000);
    const auto log = logTexts();
    EXPECT_EQ(countStarting(log, "Recording file deleted while recording: " + lostFile), 1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(countStarting(log, "Writing stopped"), 0);
}

// A folder that cannot be made again (a file stands where it was): the
// recording waits, saying so once, and resumes when the folder can be made.
TEST_F(RecorderTest, FolderThatCannotBeMadeAgainIsAnOutage) {
    const TDateTime origin = now();
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(3000, -1);
    fs::remove_all(folder);
    writeText(folder, "in the way");
    feed(5000, -1);
    EXPECT_TRUE(ch->writerForTest()->inOutage());
    fs::remove(folder);
    feed(3000, -1);
    c.stoprecording();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    expectTruthfulFile(ds[0], origin, kRate);
    const auto log = logTexts();
    EXPECT_EQ(
        countStarting(log, "Writing stopped for Channel1: Could not create directory structure: " + folder),
        1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(countStarting(log, "Writing resumed for Channel1 after "), 1);
}

// The day's folder under the data folder cannot be made (no space or inodes
// at midnight, a read-only data folder): nothing is recorded meanwhile, said
// once, and no empty recording is left behind for each second's attempt; the
// recording begins (or goes on) by itself once the folder can be made.
struct DayFolderCase {
    const char* when;
    int64_t startMs;      // from 10:00 on the first day
    const char* blocked;  // the day folder that cannot be made, under the data folder
    size_t filesBefore;   // recordings finished before the outage
    const char* said;     // the one line, before the folder's path
};

class DayFolderOutage : public RecorderTest, public ::testing::WithParamInterface<DayFolderCase> {};

TEST_P(DayFolderOutage, LeavesNothingBehindAndResumes) {
    const DayFolderCase k = GetParam();
    cfg.splitinterval = 2;  // 15 minutes, aligned to the clock: a split at midnight
    cfg.timealign = true;
    time->advanceMs(k.startMs);
    const std::string day = cfg.datapath + "/" + k.blocked;
    fs::create_directories(folderOf(day));
    fs::create_directories(folder);
    writeText(day, "in the way");
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(20000, -1);
    EXPECT_FALSE(c.notRecording().empty());
    size_t wavs = 0;
    for (auto& e : fs::directory_iterator(folder)) wavs += e.path().extension() == ".wav";
    EXPECT_EQ(wavs, k.filesBefore);
    fs::remove(day);
    feed(3000, -1);
    EXPECT_TRUE(c.notRecording().empty());
    c.stoprecording();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), k.filesBefore + 1);
    for (const auto& d : ds) EXPECT_TRUE(readWav(filePath(d)).ok);
    wavs = 0;
    for (auto& e : fs::directory_iterator(folder)) wavs += e.path().extension() == ".wav";
    EXPECT_EQ(wavs, ds.size());
    const auto log = logTexts();
    EXPECT_EQ(countStarting(log, std::string(k.said) + day), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(countStarting(log, "Channel1 not recording") + countStarting(log, "Writing stopped"), 1);
}

INSTANTIATE_TEST_SUITE_P(Outage, DayFolderOutage,
                         ::testing::Values(DayFolderCase{"atStart", 0, "2024/05/01", 0,
                                                         "Channel1 not recording: the folder "},
                                           // 23:59:50: ten seconds into the new day's folder
                                           DayFolderCase{"atMidnight", (13 * 3600 + 59 * 60 + 50) * 1000LL,
                                                         "2024/05/02", 1,
                                                         "Writing stopped for Channel1: Could not create "
                                                         "directory structure: "}),
                         [](const auto& info) { return std::string(info.param.when); });

// Stopped before writing came back: one line with the seconds lost.
TEST_F(RecorderTest, StopDuringAnOutageSaysWhatWasLost) {
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(2000, -1);
    fs::remove_all(folder);
    writeText(folder, "in the way");
    feed(4000, -1);
    c.stoprecording();
    pump();
    EXPECT_TRUE(descriptors().empty());
    const auto log = logTexts();
    EXPECT_EQ(countStarting(log, "Writing did not resume for Channel1 before the recording stopped: "), 1)
        << ::testing::PrintToString(log);
    fs::remove(folder);
}

// The base folder's disk full while descriptors are written: they are kept,
// one line says which and why, and they are written (and queued) once space
// returns.
TEST_F(RecorderTest, DescriptorsThatCannotBeWrittenAreKeptUntilSpaceReturns) {
    cfg.codec = Codec::Mp3;  // finished recordings go to the queue
    TChannel& c = makeChannel(1);
    std::vector<std::string> audio;
    std::vector<int16_t> block(kRate / 10);
    for (int i = 0; i < 3; ++i) {
        c.startrecording();
        audio.push_back(ch->writerForTest()->currentFile());
        for (int b = 0; b < 20; ++b) {
            std::fill(block.begin(), block.end(), static_cast<int16_t>(100 + i));
            std::lock_guard g(device.listLock());
            ch->process(block.data(), static_cast<int>(block.size() * 2), 100 + i);
            time->advanceMs(100);
        }
        c.stoprecording();
        time->advanceMs(1000);
    }
    {
        FileSizeLimit full(100);
        pump();
    }
    EXPECT_TRUE(descriptors().empty());
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(pendingDescriptors(), 3u);
    EXPECT_TRUE(retryPendingDescriptors());
    pump();
    EXPECT_EQ(pendingDescriptors(), 0u);
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ds[i].status, kStatusFinished);
        EXPECT_EQ(ds[i].peakvalue, 100 + i);
        EXPECT_EQ(filePath(ds[i]), audio[i]);
    }
    EXPECT_EQ(queued.size(), 3u);
    const auto log = logTexts();
    ASSERT_EQ(countStarting(log, "Descriptor kept until it can be written: "), 1)
        << ::testing::PrintToString(log);
    for (const auto& l : log) {
        if (l.rfind("Descriptor kept", 0) == 0) {
            EXPECT_NE(l.find(".kord: File too large (100 of 1372 bytes written)"), std::string::npos) << l;
        }
    }
    EXPECT_EQ(countStarting(log, "Descriptors kept in memory were written: 3"), 1);
    EXPECT_EQ(countStarting(log, "Write to KORD file"), 0);
    cfg.codec = Codec::Wav;
}
