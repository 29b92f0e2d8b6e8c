// Recordings a killed run left at status 1 are finished from their audio at
// the next start.
#include "recording/recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "recorder_fixture.h"
#include "recording/naming.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

// A WAV file as a killed writer leaves it: the header's sizes describe
// `described` frames, the file holds `frames` of the ramp with one loud
// sample.
void writeKilledWav(const std::string& path, int rate, int channels, int64_t frames, int64_t described,
                    int16_t loud) {
    // Audio paths may lie in folders that do not exist yet.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    // Each value is written as its bytes are stored in memory.
    auto le32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Bytes per frame for 16-bit samples: 2 for mono, 4 for stereo.
    const uint32_t align = 2 * channels;
    out.write("RIFF", 4);
    // 36 is the WAVE header's length after the RIFF size field, with a 16-byte fmt chunk. Using
    // `described` frames makes the header understate what follows.
    le32(static_cast<uint32_t>(36 + described * align));
    out.write("WAVEfmt ", 8);
    le32(16);
    // Format tag 1 marks uncompressed PCM.
    le16(1);
    le16(static_cast<uint16_t>(channels));
    le32(static_cast<uint32_t>(rate));
    le32(static_cast<uint32_t>(rate * align));
    le16(static_cast<uint16_t>(align));
    le16(16);
    out.write("data", 4);
    // The data chunk claims only `described` frames; recovery must measure the real length from
    // the file.
    le32(static_cast<uint32_t>(described * align));
    for (int64_t i = 0; i < frames * channels; ++i)
        le16(static_cast<uint16_t>(i == frames / 2 ? loud : i % 100));
    out.write("\x01", 1);  // half a frame: the kill came mid-write
}

}  // namespace

class RecoveryTest : public RecorderTest {
protected:
    // A descriptor at status 1 for a recording of `seconds` at `rate`.
    std::string leaveUnfinished(const std::string& name, Codec codec, int rate, int channels, int64_t frames,
                                const std::string& audio) {
        // `started` equals `stopped` and the status is recording, so the length can only come from
        // the audio itself.
        KORDdata d{};
        d.KORDdataversion = 2;
        d.started = d.stopped = now();
        d.status = kStatusRecording;
        d.format = codec;
        setChannelName(d, name);
        setFilePath(d, audio);
        d.samplerate = rate;
        d.waveformat.fx = pcmformat(rate, channels, 16);
        // The descriptor goes where the descriptor mask files it under the data folder.
        // Backslashes in the mask become native separators.
        const std::string kord =
            cfg.datapath + "/" + toNativePath(expandmask(name, kDescriptorMask, d.started)) + ".kord";
        fs::create_directories(fs::path(kord).parent_path());
        writekordfile(kord, d);
        // The header describes a third of the frames; for example, 56123 frames give a header of
        // 18707.
        writeKilledWav(audio, rate, channels, frames, frames / 3, -1234);
        return kord;
    }
};

TEST_F(RecoveryTest, UnfinishedRecordingsAreFinishedFromTheirAudio) {
    struct Case {
        const char* what;
        Codec codec;
        int channels;
        int64_t frames;
        bool insideFolders;
        bool wav;
        int expectedStatus;
        bool queued;
    };
    // Seven seconds and 123 frames at 8000 Hz: 56123 frames, checked as 7015 ms below and logged
    // as `7 s`.
    const int64_t seven = 8000 * 7 + 123;
    // WAV recordings become final. MP3 recordings with audio become finished and are queued. MP3
    // with only a header has nothing to encode, so it goes final without queueing. Audio outside
    // the folders, or not WAV, leaves the descriptor at recording status.
    const Case cases[] = {
        {"final PCM", Codec::Wav, 1, seven, true, true, kStatusFinal, false},
        {"stereo to MP3", Codec::Mp3, 2, seven, true, true, kStatusFinished, true},
        // A kill just after a split: the new file holds its header only.
        {"header only to MP3", Codec::Mp3, 2, 0, true, true, kStatusFinal, false},
        {"header only PCM", Codec::Wav, 1, 0, true, true, kStatusFinal, false},
        {"audio outside the folders", Codec::Wav, 1, seven, false, true, kStatusRecording, false},
        {"audio that is no WAV", Codec::Wav, 1, seven, true, false, kStatusRecording, false},
    };
    const std::string outside = sandbox.root() + "/elsewhere";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        queued.clear();
        const std::string audio = (k.insideFolders ? folder : outside) + "/" + k.what + ".wav";
        const std::string kord = leaveUnfinished(k.what, k.codec, 8000, k.channels, k.frames, audio);
        // Overwrites the WAV just written, so the descriptor points at a file that is not audio.
        if (!k.wav) writeText(audio, "not audio at all");
        // A snapshot to prove that refused cases leave the audio byte for byte as it was.
        const auto before = readFile(audio);
        // True only when the descriptor's status was changed; the second argument lists the
        // folders whose audio may be touched.
        EXPECT_EQ(finishUnfinished(kord, {folder}, false), k.expectedStatus != kStatusRecording);
        // Delivers the queue callback and the log lines posted while finishing.
        pump();
        KORDdata d{};
        ASSERT_TRUE(readkordfile(kord, d));
        EXPECT_EQ(d.status, k.expectedStatus);
        EXPECT_EQ(queued.size(), k.queued ? 1u : 0u);
        if (k.expectedStatus == kStatusRecording) {
            EXPECT_EQ(readFile(audio), before);  // untouched
            continue;
        }
        // The duration comes from the frames actually present: 56123 × 1000 / 8000 = 7015 ms.
        EXPECT_EQ(millisecondsBetween(d.started, d.stopped), k.frames * 1000 / 8000);
        // The peak is the magnitude of the single loud sample, -1234.
        EXPECT_EQ(d.peakvalue, k.frames > 0 ? 1234 : 0);
        const WavContent wav = readWav(audio);
        ASSERT_TRUE(wav.ok);
        // The header is rewritten to cover every whole frame; the trailing half frame is not
        // counted.
        EXPECT_EQ(static_cast<int64_t>(wav.samples.size()),
                  k.frames * k.channels);  // header brought up to date
        time->advanceMs(1000);
    }
    const auto log = logTexts();
    for (const char* line : {"Recording finished after an interrupted run: final PCM (7 s)",
                             "Recording finished after an interrupted run: header only to MP3 (0 s)"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

// The descriptor says where the audio was written; the channel's folder today
// does not matter. The audio is only touched inside the recording folders of
// the settings: the output folder and every channel's folder in use.
TEST_F(RecoveryTest, AudioIsFoundWhereverTheSettingsFoldersHoldIt) {
    struct Case {
        const char* what;
        std::string audio;
        bool finished;
    };
    cfg.outpath = sandbox.root() + "/out";
    // With two channels in use, only rows 0 and 1 count; the folder of row 2 is ignored.
    cfg.chcount = 2;
    cfg.channels[0].folder = folder;
    cfg.channels[1].folder = sandbox.root() + "/second";
    cfg.channels[2].folder = sandbox.root() + "/unused";
    fs::create_directories(sandbox.root() + "/linked");
    fs::create_directories(cfg.outpath);
    // A link inside the output folder points outside it; audio reached through it is not finished.
    fs::create_directory_symlink(sandbox.root() + "/linked", cfg.outpath + "/link");
    const Case cases[] = {
        {"in a channel folder", folder + "/a.wav", true},
        // Written into the output folder before its channel got a folder of
        // its own.
        {"in the output folder", cfg.outpath + "/b.wav", true},
        {"below a channel folder", cfg.channels[1].folder + "/2024/c.wav", true},
        {"in the folder of a row not in use", cfg.channels[2].folder + "/d.wav", false},
        {"through a linked folder", cfg.outpath + "/link/e.wav", false},
        {"elsewhere", sandbox.root() + "/elsewhere/f.wav", false},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        time->advanceMs(1000);
        // Each recording is 8000 frames, one second, with a header claiming 2666.
        leaveUnfinished("c" + std::to_string(n++), Codec::Mp3, 8000, 1, 8000, k.audio);
    }
    // `planRecovery` gathers the descriptors and allowed folders from the settings; `wait` blocks
    // until the thread has handled them all.
    UnfinishedRecordings(planRecovery(cfg)).wait();
    pump();
    n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        KORDdata d{};
        const std::string name = "c" + std::to_string(n++);
        // Each descriptor is found by its `-cN.kord` ending; if none matches, `d` stays zeroed.
        for (const std::string& kord : recentDescriptors(cfg.datapath)) {
            if (kord.find("-" + name + ".kord") != std::string::npos) {
                ASSERT_TRUE(readkordfile(kord, d));
            }
        }
        EXPECT_EQ(d.status, k.finished ? kStatusFinished : kStatusRecording);
        // Finished files have their header rewritten to all 8000 samples; refused ones keep the
        // 2666 their header claimed.
        EXPECT_EQ(readWav(k.audio).samples.size(), k.finished ? 8000u : 8000u / 3);
    }
}

TEST_F(RecoveryTest, FinishedAndTruncatedDescriptorsAreLeftAlone) {
    const std::string kord = leaveUnfinished("c", Codec::Wav, 8000, 1, 8000, folder + "/c.wav");
    KORDdata d{};
    ASSERT_TRUE(readkordfile(kord, d));
    d.status = kStatusFinished;
    writekordfile(kord, d);
    // A status other than recording is not touched and returns false.
    EXPECT_FALSE(finishUnfinished(kord, {folder}, false));
    d.status = kStatusRecording;
    writekordfile(kord, d);
    // Cutting the descriptor to 100 bytes makes it unreadable as a whole record. It is refused,
    // and its size proves nothing rewrote it.
    fs::resize_file(kord, 100);
    EXPECT_FALSE(finishUnfinished(kord, {folder}, false));
    pump();
    EXPECT_EQ(fs::file_size(kord), 100u);
}

TEST_F(RecoveryTest, OnlyTheTwoNewestDaysAreLookedAt) {
    // Three days, each in its own day folder; the one on 30 April is the oldest and must be
    // skipped.
    const CalendarTime days[] = {
        {2024, 4, 30, 23, 0, 0, 0}, {2024, 5, 1, 9, 0, 0, 0}, {2024, 5, 2, 1, 0, 0, 0}};
    for (const auto& c : days) {
        // The clock's local time sets both the descriptor's start and the day folder it is filed
        // in.
        time->clock().setLocal(c);
        leaveUnfinished("x", Codec::Wav, 8000, 1, 10, folder + "/x" + std::to_string(c.day) + ".wav");
    }
    auto found = recentDescriptors(cfg.datapath);
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].find("/2024/05/01/09-00-00-x.kord"), std::string::npos) << found[0];
    EXPECT_NE(found[1].find("/2024/05/02/01-00-00-x.kord"), std::string::npos) << found[1];
}

// The whole road: a run killed while recording, and the next start.
TEST_F(RecoveryTest, ThreadFinishesWhatItWasGiven) {
    // 16000 frames at 8000 Hz: two seconds.
    const std::string kord = leaveUnfinished("t", Codec::Wav, 8000, 1, 16000, folder + "/t.wav");
    {
        // The block ends the thread object's life before the descriptor is read back.
        UnfinishedRecordings r({recentDescriptors(cfg.datapath), {folder}, false});
        r.wait();
    }
    pump();
    KORDdata d{};
    ASSERT_TRUE(readkordfile(kord, d));
    // A WAV recording goes final, with its length taken from the audio.
    EXPECT_EQ(d.status, kStatusFinal);
    EXPECT_EQ(millisecondsBetween(d.started, d.stopped), 2000);
}

// Chunk sizes near the top of 32 bits step past the end of the file, never
// around to where they started (which walked one chunk for ever).
TEST(RecoverAudio, ChunkSizesThatWouldWrapEndTheWalk) {
    TempDir dir;
    for (const uint32_t size : {0xFFFFFFF8u, 0xFFFFFFF7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        // A RIFF/WAVE header followed by a `LIST` chunk whose size field is the loop's value, then
        // 16 zero bytes and no data chunk.
        std::string bytes("RIFF\x24\x00\x00\x00WAVELIST", 16);
        bytes.append(reinterpret_cast<const char*>(&size), 4);
        bytes += std::string(16, '\0');
        const std::string path = dir / "w.wav";
        writeText(path, bytes);
        // Opened for writing as well, since recovery may rewrite the header it reads.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        RecoveredAudio out;
        std::string error;
        // The walk must stop and report the missing data chunk rather than loop.
        EXPECT_FALSE(recoverAudio(fd, out, error));
        EXPECT_EQ(error, "no data chunk");
        ::close(fd);
    }
}
