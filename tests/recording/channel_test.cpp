#include <algorithm>
#include <filesystem>

#include "recorder_fixture.h"
#include "recording/wavwriter.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

std::vector<KORDdata> RecorderTest::descriptors() {
    std::vector<KORDdata> out;
    if (!fs::exists(cfg.datapath)) return out;
    for (auto& e : fs::recursive_directory_iterator(cfg.datapath))
        if (e.is_regular_file() && e.path().extension() == ".kord") {
            KORDdata d{};
            EXPECT_TRUE(readkordfile(e.path().string(), d));
            out.push_back(d);
        }
    std::sort(out.begin(), out.end(),
              [](const KORDdata& a, const KORDdata& b) { return a.started < b.started; });
    return out;
}

TEST(ChannelThreshold, RoundsLevelToTheSixteenBitScale) {
    const std::pair<int, int> cases[] = {{1, 328}, {5, 1638}, {10, 3277}, {50, 16384}, {100, 32768}};
    for (auto [level, threshold] : cases) {
        TChannel c("x", nullptr, 0, false);
        c.setvoxlevel(level);
        EXPECT_EQ(c.threshold.load(), threshold) << level;
    }
}

TEST_F(RecorderTest, ManualChannelRecordsUntilStoppedAndPostsItsStatus) {
    TChannel& c = makeChannel(1);
    c.startrecording();
    ASSERT_TRUE(c.fileOpen());
    feed(3000, 1000);
    c.stoprecording();
    pump();
    EXPECT_EQ(statusSeen, (std::vector<int>{1, 0}));
    auto log = logTexts();
    ASSERT_EQ(log.size(), 3u);
    // Said once the file is open, never before.
    EXPECT_EQ(log[0], "New file: 2024-05-01-10-00-00-Channel1");
    EXPECT_EQ(log[1], "Record started: Channel1");
    EXPECT_EQ(log[2], "Record complete: Channel1");
    auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].status, kStatusFinal);  // 16-bit PCM at the recording rate: nothing to convert
    EXPECT_EQ(ds[0].peakvalue, 1000);
    EXPECT_EQ(ds[0].samplerate, kRate);
    EXPECT_DOUBLE_EQ(ds[0].stopped, encodeDateTime({2024, 5, 1, 10, 0, 3, 0}));
    EXPECT_EQ(filePath(ds[0]), folder + "/2024-05-01-10-00-00-Channel1.wav");
    EXPECT_TRUE(queued.empty());
    auto wav = readWav(filePath(ds[0]));
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.samples.size(), 3u * kRate);
}

// A recording that needs conversion is queued; one stopped before a frame
// reached it has nothing to convert and is final as it is.
TEST_F(RecorderTest, RecordingsThatNeedConversionAreQueued) {
    cfg.normalize = true;
    const struct {
        int64_t ms;
        int32_t status;
        size_t queued;
    } cases[] = {{500, kStatusFinished, 1}, {0, kStatusFinal, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.ms);
        fs::remove_all(cfg.datapath);
        queued.clear();
        TChannel& c = makeChannel(1);
        c.startrecording();
        feed(k.ms, 10);
        c.stoprecording();
        pump();
        auto ds = descriptors();
        ASSERT_EQ(ds.size(), 1u);
        EXPECT_EQ(ds[0].status, k.status);
        ASSERT_EQ(queued.size(), k.queued);
        if (k.queued) EXPECT_EQ(queued[0], cfg.datapath + "/2024/05/01/10-00-00-Channel1.kord");
        ch->disconnect();
        ch.reset();
        time->advanceMs(1000);
    }
    cfg.normalize = false;
}

TEST_F(RecorderTest, VoxOpensAboveThresholdAndClosesAfterTheHold) {
    TChannel& c = makeChannel(0);
    c.setvoxlevel(50);  // threshold 16384
    c.setvoxtimer(2);
    c.deltime = 0;
    c.startrecording();
    feed(1000, 16384);  // equal to the threshold: nothing opens
    EXPECT_FALSE(c.fileOpen());
    feed(100, 20000);  // this block opens the file and is its first block
    EXPECT_TRUE(c.fileOpen());
    feed(1900, 0);  // inside the hold: written
    EXPECT_TRUE(c.fileOpen());
    feed(100, 0);  // 2 s after the last loud block: closes, not written
    EXPECT_FALSE(c.fileOpen());
    auto log = logTexts();
    EXPECT_EQ(log.front(), "VOX Activated for: Channel1");
    EXPECT_EQ(log[1], "New file: 2024-05-01-10-00-01-Channel1");
    EXPECT_EQ(log[2], "Record started: Channel1");
    EXPECT_EQ(log.back(), "Record complete: Channel1");
    auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    auto wav = readWav(filePath(ds[0]));
    ASSERT_EQ(wav.samples.size(), 2u * kRate);
    EXPECT_EQ(wav.samples.front(), 20000);
    EXPECT_EQ(ds[0].peakvalue, 20000);
}

// The hold time is a length of time: a wall clock set back by an hour (or
// forward) while the channel is silent neither keeps the file open nor cuts
// the hold short.
TEST_F(RecorderTest, VoxHoldFollowsTheMonotonicClock) {
    for (int64_t stepMs : {-3600000LL, 3600000LL}) {
        SCOPED_TRACE(stepMs);
        TChannel& c = makeChannel(0);
        c.setvoxlevel(50);
        c.setvoxtimer(2);
        c.deltime = 0;
        c.startrecording();
        feed(100, 20000);
        feed(1000, 0);
        time->clock().set(time->clock().now() + std::chrono::milliseconds(stepMs));
        feed(900, 0);
        EXPECT_TRUE(c.fileOpen());
        feed(100, 0);  // 2 s of silence by the monotonic clock
        EXPECT_FALSE(c.fileOpen());
        c.stoprecording();
        ch->disconnect();
        ch.reset();
        pump();
    }
}

TEST_F(RecorderTest, VoxStatusSequence) {
    TChannel& c = makeChannel(0);
    c.setvoxlevel(50);
    c.setvoxtimer(1);
    c.deltime = 0;
    c.startrecording();
    feed(100, 30000);  // opens
    feed(1000, 0);     // the block 1 s after the loud one ends the hold
    feed(200, 0);      // every further silent block says "listening" again
    c.stoprecording();
    pump();
    EXPECT_EQ(statusSeen, (std::vector<int>{2, 1, 2, 2, 2, 0}));
}

TEST_F(RecorderTest, ShortVoxRecordingsAreDeleted) {
    struct Case {
        int64_t loudMs;
        bool kept;
    };
    // Hold 2 s, minimum 3 s: the hold does not count towards the length. The
    // last loud block starts 100 ms before the loud stretch ends and the file
    // closes 2 s after it: 3.1 s loud lasts 5 s in all, 4.1 s lasts 6 s.
    const Case cases[] = {{3100, false}, {4100, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.loudMs);
        fs::remove_all(cfg.datapath);
        fs::remove_all(folder);
        TChannel& c = makeChannel(0);
        c.setvoxlevel(5);
        c.setvoxtimer(2);
        c.deltime = 3;
        c.startrecording();
        feed(k.loudMs, 5000);
        feed(2100, 0);  // recording lasted loud + 2 s of hold
        EXPECT_FALSE(c.fileOpen());
        auto ds = descriptors();
        EXPECT_EQ(ds.size(), k.kept ? 1u : 0u);
        size_t wavs = 0;
        if (fs::exists(folder))
            for (auto& e : fs::directory_iterator(folder)) wavs += e.path().extension() == ".wav";
        EXPECT_EQ(wavs, k.kept ? 1u : 0u);
        c.stoprecording();
        ch->disconnect();
        ch.reset();
    }
}

// The minimum length and the descriptor's end follow the audio the file
// holds, not the clock: a storage thread that hands over 100 ms blocks every
// 50 ms (it fell behind and catches up) makes a 2 s burst look like 1 s.
TEST_F(RecorderTest, VoxMinimumLengthAndEndFollowTheAudioInTheFile) {
    const int blockFrames = kRate / 10;  // 100 ms of audio a block
    for (int clockMsPerBlock : {100, 50}) {
        SCOPED_TRACE(clockMsPerBlock);
        fs::remove_all(cfg.datapath);
        fs::remove_all(folder);
        TChannel& c = makeChannel(0);
        c.setvoxlevel(5);
        c.setvoxtimer(1);
        c.deltime = 1;  // delete what is shorter than 1 s without the hold
        c.startrecording();
        feed(20 * clockMsPerBlock, 5000, clockMsPerBlock, blockFrames);  // 2 s of loud audio
        feed(1100, 0, clockMsPerBlock, blockFrames);                       // the hold runs out
        EXPECT_FALSE(c.fileOpen());
        auto ds = descriptors();
        ASSERT_EQ(ds.size(), 1u);
        const auto wav = readWav(filePath(ds[0]));
        ASSERT_TRUE(wav.ok);
        const int64_t audioMs = static_cast<int64_t>(wav.samples.size()) * 1000 / kRate;
        EXPECT_GE(audioMs, 2000);
        EXPECT_EQ(millisecondsBetween(ds[0].started, ds[0].stopped), audioMs);
        c.stoprecording();
        ch->disconnect();
        ch.reset();
    }
}

TEST_F(RecorderTest, DisarmingAListeningChannelLogsNothing) {
    TChannel& c = makeChannel(0);
    c.startrecording();
    feed(200, 0);
    size_t before = logTexts().size();
    statusSeen.clear();
    c.stoprecording();
    EXPECT_EQ(logTexts().size(), before);
    EXPECT_EQ(statusSeen, std::vector<int>{0});
}

TEST_F(RecorderTest, LongChannelNameIsCutInTheDescriptorOnly) {
    cfg.mask = "%name%";
    std::string name(200, 'n');
    TChannel& c = makeChannel(1, false, name);
    c.mypath = sandbox.root();
    c.startrecording();
    feed(200, 10);
    c.stoprecording();
    pump();
    auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(channelName(ds[0]), std::string(128, 'n'));
    EXPECT_EQ(filePath(ds[0]), sandbox.root() + "/" + name + ".wav");
    EXPECT_TRUE(fs::exists(filePath(ds[0])));
}

// A channel that cannot open its file never claims to record: it says why
// once per cause (not once per block, nor once a second for a name that
// holds the time), shows it, tries again quietly, and records by itself once
// the cause is gone.
TEST_F(RecorderTest, ChannelThatCannotOpenItsFileSaysWhyOnceAndRecoversByItself) {
    const std::string blocker = sandbox.root() + "/blocker";
    struct Case {
        const char* what;
        int mode;
        std::string name, folder, mask, reason;
    };
    const Case cases[] = {
        {"path too long, manual", 1, std::string(250, 'x'), sandbox.root() + "/folder", "%name%",
         "its file path would be longer than 260 characters"},
        {"path too long with the time in it, voice", 0, std::string(240, 'x'), sandbox.root() + "/folder",
         "%hh%-%nn%-%ss%-%name%", "its file path would be longer than 260 characters"},
        {"folder cannot be made, manual", 1, "Channel1", blocker + "/sub", "%name%",
         "the folder " + blocker + "/sub cannot be made ("},
        {"folder cannot be made, voice", 0, "Channel1", blocker + "/sub", "%name%",
         "the folder " + blocker + "/sub cannot be made ("},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeText(blocker, "a file where a folder should be");
        cfg.mask = k.mask;
        statusSeen.clear();
        logStart = statusLog().lines().size();
        TChannel& c = makeChannel(k.mode, false, k.name);
        c.setvoxlevel(10);
        c.mypath = k.folder;
        EXPECT_NO_THROW(c.startrecording());
        EXPECT_NO_THROW(feed(3000, 20000));  // loud: a voice-activated channel wants to record too
        EXPECT_FALSE(c.fileOpen());
        EXPECT_EQ(c.notRecording().rfind(k.reason, 0), 0u) << c.notRecording();
        auto log = logTexts();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& l) { return l.find(" not recording: ") != std::string::npos; }),
                  1)
            << ::testing::PrintToString(log);
        EXPECT_EQ(std::count(log.begin(), log.end(), "Record started: " + k.name), 0);
        EXPECT_EQ(std::count(statusSeen.begin(), statusSeen.end(), kStatusRecordingFile), 0);
        EXPECT_EQ(std::count(statusSeen.begin(), statusSeen.end(), kStatusNotRecording), 1);
        EXPECT_TRUE(descriptors().empty());
        if (k.reason.find("folder") != std::string::npos) {
            fs::remove(blocker);
            feed(1000, 20000);  // the cause is gone: the next tries open a file
            EXPECT_TRUE(c.fileOpen());
            EXPECT_EQ(c.notRecording(), "");
            log = logTexts();
            EXPECT_EQ(std::count(log.begin(), log.end(), "Record started: " + k.name), 1)
                << ::testing::PrintToString(log);
            EXPECT_EQ(statusSeen.back(), kStatusRecordingFile);
        }
        c.stoprecording();
        EXPECT_EQ(c.notRecording(), "");
        c.disconnect();
        ch.reset();
        pump();
        if (fs::exists(cfg.datapath))
            for (auto& e : fs::directory_iterator(cfg.datapath)) fs::remove_all(e.path());
        fs::remove_all(sandbox.root() + "/folder");
        fs::remove_all(blocker);
    }
}

TEST(WriterFormat, IsFinalFormatCases) {
    test::AppDataSandbox sb;
    loadconfig(cfg);
    WAVwriter w(nullptr, pcmformat(44100, 1, 16), pcmformat(44100, 1, 16));
    struct Case {
        const char* what;
        Codec codec;
        int rate, channels, bits;
        bool normalize;
        bool final;
    };
    const Case cases[] = {
        {"same PCM", Codec::Wav, 44100, 1, 16, false, true},
        {"normalised", Codec::Wav, 44100, 1, 16, true, false},
        {"MP3", Codec::Mp3, 44100, 1, 16, false, false},
        {"other rate", Codec::Wav, 22050, 1, 16, false, false},
        {"stereo", Codec::Wav, 44100, 2, 16, false, false},
        {"8-bit", Codec::Wav, 44100, 1, 8, false, false},
    };
    for (const auto& k : cases) {
        cfg.codec = k.codec;
        cfg.normalize = k.normalize;
        pcmformat(k.rate, k.channels, k.bits, cfg.format);
        EXPECT_EQ(w.isfinalformat(), k.final) << k.what;
    }
    cfg.format.fx.wFormatTag = WAVE_FORMAT_ALAW;
    cfg.format.fx.wBitsPerSample = 16;
    cfg.codec = Codec::Wav;
    cfg.normalize = false;
    EXPECT_FALSE(w.isfinalformat());
}

TEST_F(RecorderTest, TwoRecordingsInOneSecondKeepBothFiles) {
    TChannel& c = makeChannel(1);
    c.startrecording();
    feed(300, 100);
    c.stoprecording();
    c.startrecording();  // the same second: the name is taken
    feed(300, 200);
    c.stoprecording();
    pump();
    auto ds = descriptors();
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(filePath(ds[0]), folder + "/2024-05-01-10-00-00-Channel1.wav");
    EXPECT_EQ(filePath(ds[1]), folder + "/2024-05-01-10-00-00-Channel1-2.wav");
    EXPECT_EQ(readWav(filePath(ds[0])).samples.front(), 100);
    EXPECT_EQ(readWav(filePath(ds[1])).samples.front(), 200);
    EXPECT_TRUE(std::filesystem::exists(cfg.datapath + "/2024/05/01/10-00-00-Channel1-2.kord"));
}
