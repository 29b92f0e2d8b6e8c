// Broadcast WAV recordings: each file states where its first frame lies, so
// that the files of a channel line up on a timeline exactly as the frames
// were captured, across splits, overlaps and a card's restart, and survive
// a crash with their chunk intact.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/bwf.h"
#include "recorder_fixture.h"
#include "recording/recovery.h"
#include "recording/streamclock.h"
#include "recording/wavwriter.h"

using namespace kord;
using namespace kord::test;

namespace {

struct StoredFile {
    std::optional<BextInfo> bext;
    int64_t frames = 0;
    int16_t first = 0;  // the first sample (of a counting ramp)
};

StoredFile readStored(const std::string& path) {
    StoredFile f;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return f;
    f.bext = readBext(fd);
    RecoveredAudio a;
    std::string why;
    EXPECT_TRUE(recoverAudio(fd, a, why)) << why;
    f.frames = a.frames;
    // The audio is the file's last frames * 2 bytes.
    struct stat st {};
    ::fstat(fd, &st);
    EXPECT_EQ(::pread(fd, &f.first, 2, st.st_size - a.frames * 2), 2);
    ::close(fd);
    return f;
}

// Samples since local midnight of a local time on the test's day.
int64_t samplesAt(int h, int m, int s, int ms, int rate) {
    return ((int64_t{h} * 3600 + m * 60 + s) * 1000 + ms) * rate / 1000;
}

}  // namespace

class BwfTest : public RecorderTest {
protected:
    // As a card delivers: each block's position from the card's frame clock.
    // The wall clock runs `skewMs` a block faster than the card's, as two
    // crystals do: only counting frames keeps the files gapless.
    void deliver(int64_t ms, int blockMs = 100, int skewMs = 0, int peak = 100) {
        const int frames = kRate * blockMs / 1000;
        std::vector<int16_t> block(static_cast<size_t>(frames));
        for (int64_t t = 0; t < ms; t += blockMs) {
            for (auto& s : block) s = ramp++;
            {
                std::lock_guard g(device.listLock());
                device.beginDelivery(kRate);
                ch->process(block.data(), static_cast<int>(block.size() * 2), peak);
                device.endDelivery(frames);
            }
            time->advanceMs(blockMs + skewMs);
        }
        pump();
    }
};

// Consecutive files of one channel: the next one's reference is the previous
// one's plus its frames, less the overlap it shares with the next, plus the
// time a restarted card was away; and its audio (a counting ramp) agrees.
TEST_F(BwfTest, TimeReferencesLineUpAcrossSplitsOverlapAndRestart) {
    struct Case {
        const char* what;
        int overlap;         // seconds
        int64_t restartAt;   // ms of audio before the card restarts (-1: never)
        int64_t awayMs;      // how long it was away (by the wall clock, which ran 1% fast before)
        std::vector<int64_t> gaps;  // next reference - (reference + frames), per pair
    };
    const int64_t o5 = 5 * kRate;
    const Case cases[] = {
        {"splits", 0, -1, 0, {0, 0, 0}},
        {"splits with overlap", 5, -1, 0, {-o5, -o5, -o5}},
        {"restart", 0, 90000, 2500, {0, (2500 + 900) * kRate / 1000, 0}},
        {"restart with overlap", 5, 90000, 2500, {-o5, (2500 + 900) * kRate / 1000, -o5}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(cfg.datapath);
        std::filesystem::remove_all(folder);
        cfg.bwf = true;
        cfg.splitinterval = 0;  // 1 minute
        cfg.timealign = false;
        cfg.overlap = k.overlap;
        time->clock().setLocal({2024, 5, 1, 10, 0, 0, 0});
        ramp = 0;
        device.restartStreamClock();
        TChannel& c = makeChannel(1);
        c.startrecording();
        const int64_t total = 210000;
        if (k.restartAt < 0) {
            deliver(total, 100, 1);
        } else {
            deliver(k.restartAt, 100, 1);
            // The card stops (its files are finished), is away, and starts a
            // new stream; the audio goes on where the ramp was.
            device.restartStreamClock();
            c.finishFile();
            time->advanceMs(k.awayMs);
            deliver(total - k.restartAt, 100, 1);
        }
        c.stoprecording();
        pump();
        const auto ds = descriptors();
        ASSERT_EQ(ds.size(), k.gaps.size() + 1);
        std::vector<StoredFile> files;
        for (const auto& d : ds) files.push_back(readStored(filePath(d)));
        ASSERT_TRUE(files[0].bext);
        EXPECT_EQ(files[0].bext->timeReference, samplesAt(10, 0, 0, 0, kRate));
        EXPECT_EQ(files[0].bext->date, "2024-05-01");
        EXPECT_EQ(files[0].bext->time, "10:00:00");
        EXPECT_EQ(files[0].bext->description, "Channel1");
        EXPECT_EQ(files[0].bext->originator, "KORD");
        EXPECT_EQ(files[0].bext->originatorReference.rfind("KORD ", 0), 0u);
        std::vector<int64_t> gaps;
        for (size_t i = 0; i + 1 < files.size(); ++i) {
            ASSERT_TRUE(files[i + 1].bext);
            const int64_t end = static_cast<int64_t>(files[i].bext->timeReference) + files[i].frames;
            const int64_t gap = static_cast<int64_t>(files[i + 1].bext->timeReference) - end;
            gaps.push_back(gap);
            // The ramp counts captured frames: it moves by the reference's
            // step less the time nobody captured.
            const int64_t captured = files[i].frames + (gap < 0 ? gap : 0);
            EXPECT_EQ(static_cast<int16_t>(files[i].first + captured), files[i + 1].first) << i;
        }
        EXPECT_EQ(gaps, k.gaps);
        ch->disconnect();
        ch.reset();
    }
}

// A voice-activated file that starts with the audio kept from before its
// level rose is placed that much earlier: its reference is the first kept
// frame's, and its first sample that frame's.
TEST_F(BwfTest, APreRolledFileStartsItsReferenceEarlier) {
    cfg.bwf = true;
    cfg.splitinterval = 0;
    time->clock().setLocal({2024, 5, 1, 10, 0, 0, 0});
    ramp = 0;
    device.restartStreamClock();
    TChannel& c = makeChannel(0);
    c.setvoxlevel(5);  // threshold 1638: the quiet blocks say 100
    c.setvoxtimer(1);
    c.setpreroll(2);
    c.startrecording();
    deliver(5000);                 // 5 s heard while waiting: 2 s of it kept
    deliver(500, 100, 0, 20000);   // the level rises at 10:00:05
    deliver(1500);                 // the hold runs out
    c.stoprecording();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    const StoredFile f = readStored(filePath(ds[0]));
    ASSERT_TRUE(f.bext);
    EXPECT_EQ(f.bext->timeReference, samplesAt(10, 0, 3, 0, kRate));
    EXPECT_EQ(f.bext->time, "10:00:03");
    EXPECT_EQ(f.first, static_cast<int16_t>(3 * kRate));
    ch->disconnect();
    ch.reset();
}

// Channels armed together start on the same frame, whatever the clock read
// between their armings.
TEST_F(BwfTest, ChannelsArmedTogetherShareTheirReference) {
    cfg.bwf = true;
    cfg.splitinterval = 4;
    time->clock().setLocal({2024, 5, 1, 10, 0, 0, 0});
    deliver(0);
    {
        std::lock_guard g(device.listLock());
        device.beginDelivery(kRate);  // an earlier second of the stream
        device.endDelivery(kRate);
    }
    time->advanceMs(1000);
    TChannel& a = makeChannel(1);
    auto b = std::make_unique<TChannel>("Channel2", &device, 0, false);
    b->mypath = folder;
    b->voxmode = 1;
    b->connect(&device);
    {
        std::lock_guard g(device.listLock());
        a.startrecording(false);
        time->advanceMs(7);  // the arming of many channels takes a moment
        b->startrecording(false);
    }
    std::vector<int16_t> block(800, 1);
    for (int i = 0; i < 10; ++i) {
        std::lock_guard g(device.listLock());
        device.beginDelivery(kRate);
        a.process(block.data(), 1600, 1);
        b->process(block.data(), 1600, 1);
        device.endDelivery(800);
    }
    a.stoprecording();
    b->stoprecording();
    b->disconnect();
    b.reset();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 2u);
    const StoredFile fa = readStored(filePath(ds[0])), fb = readStored(filePath(ds[1]));
    ASSERT_TRUE(fa.bext && fb.bext);
    EXPECT_EQ(fa.bext->timeReference, fb.bext->timeReference);
    EXPECT_EQ(fa.bext->timeReference, samplesAt(10, 0, 1, 0, kRate));
}

// Off (the default, and settings without the attribute): the plain header.
TEST_F(BwfTest, OffWritesNoChunk) {
    cfg.bwf = false;
    TChannel& c = makeChannel(1);
    c.startrecording();
    deliver(1000);
    c.stoprecording();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_FALSE(readStored(filePath(ds[0])).bext);
    EXPECT_EQ(std::filesystem::file_size(filePath(ds[0])), 44u + 8000u * 2);
}

// A run killed mid-write leaves a header from a second ago: the recovery
// finds all the audio and the chunk stays as it was.
TEST_F(BwfTest, RecoveryOfAFileCutMidWrite) {
    cfg.bwf = true;
    TChannel& c = makeChannel(1);
    c.startrecording();
    deliver(3000);
    const std::string path = c.writerForTest()->currentFile();
    // What a kill leaves: the file as the last header update described it,
    // then more audio, the last frame torn.
    {
        std::lock_guard g(device.listLock());
        c.letGoOfAudio();
    }
    std::vector<uint8_t> bytes = readFile(path);
    c.stoprecording();
    pump();
    bytes.push_back(0x55);  // a torn frame
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const StoredFile s = readStored(path);
    ASSERT_TRUE(s.bext);
    EXPECT_EQ(s.bext->timeReference, samplesAt(10, 0, 0, 0, kRate));
    EXPECT_EQ(s.frames, 3 * kRate);
}

// FFmpeg (and so every tool built on it) places the file on its timeline.
TEST_F(BwfTest, FfprobeReadsTheTimeReference) {
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
    cfg.bwf = true;
    time->clock().setLocal({2024, 5, 1, 13, 14, 15, 500});
    TChannel& c = makeChannel(1);
    c.startrecording();
    deliver(1000);
    c.stoprecording();
    pump();
    const auto ds = descriptors();
    ASSERT_EQ(ds.size(), 1u);
    const std::string out = sandbox.root() + "/probe.txt";
    const std::string cmd = "ffprobe -v error -show_entries format_tags -of default=nw=1 '" + filePath(ds[0]) +
                            "' > '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = readText(out);
    EXPECT_NE(text.find("time_reference=" + std::to_string(samplesAt(13, 14, 15, 500, kRate))), std::string::npos)
        << text;
    EXPECT_NE(text.find("date=2024-05-01"), std::string::npos) << text;
    EXPECT_NE(text.find("encoded_by=KORD"), std::string::npos) << text;
}

TEST(FrameOrigin, CountsOnFromTheAnchorAcrossMidnight) {
    struct Case {
        const char* what;
        CalendarTime anchor;
        int rate;
        int64_t frame;
        const char* date;
        const char* time;
        uint64_t reference;
    };
    const Case cases[] = {
        {"at the anchor", {2024, 5, 1, 10, 0, 0, 0}, 48000, 0, "2024-05-01", "10:00:00", 36000ull * 48000},
        {"frames on", {2024, 5, 1, 10, 0, 0, 0}, 48000, 48000 * 61 + 7, "2024-05-01", "10:01:01",
         36061ull * 48000 + 7},
        {"past midnight", {2024, 5, 1, 23, 59, 59, 500}, 8000, 8000, "2024-05-02", "00:00:00", 4000},
        {"two midnights on", {2024, 5, 1, 12, 0, 0, 0}, 8000, int64_t{2} * 86400 * 8000 + 1, "2024-05-03",
         "12:00:00", 43200ull * 8000 + 1},
        {"sub-sample anchor rounds", {2024, 5, 1, 0, 0, 0, 1}, 44100, 0, "2024-05-01", "00:00:00", 44},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const StreamPosition p{true, fromDateTime(encodeDateTime(k.anchor)), k.rate, k.frame};
        const FrameOrigin o = originOf(p);
        EXPECT_EQ(o.date, k.date);
        EXPECT_EQ(o.time, k.time);
        EXPECT_EQ(o.timeReference, k.reference);
    }
    EXPECT_EQ(rescaleReference(36000ull * 44100, 44100, 8000), 36000ull * 8000);
    EXPECT_EQ(rescaleReference(3, 44100, 44100), 3u);
}
