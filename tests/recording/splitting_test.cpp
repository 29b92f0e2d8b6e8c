#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "recorder_fixture.h"
#include "recording/naming.h"
#include "recording/wavwriter.h"

using namespace kord;
using namespace kord::test;

namespace {
int64_t msFrom(TDateTime origin, TDateTime t) { return millisecondsBetween(origin, t); }
}  // namespace

TEST(SplitAlignment, StepBoundaryWithinTheHour) {
    struct Case {
        int interval;
        CalendarTime t, expected;
    };
    const Case cases[] = {
        {2, {2024, 5, 1, 10, 7, 30, 250}, {2024, 5, 1, 10, 0, 0, 0}},
        {7, {2024, 5, 1, 10, 40, 0, 0}, {2024, 5, 1, 10, 30, 0, 0}},  // 3 hours align to 30 minutes
        {6, {2024, 5, 1, 10, 40, 0, 0}, {2024, 5, 1, 10, 0, 0, 0}},   // 2 hours align to the hour
        {0, {2024, 5, 1, 23, 59, 59, 999}, {2024, 5, 1, 23, 59, 0, 0}},
        {3, {2024, 5, 1, 0, 59, 0, 0}, {2024, 5, 1, 0, 40, 0, 0}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(decodeDateTime(WAVwriter::alignsplittime(encodeDateTime(k.t), k.interval)), k.expected)
            << k.interval;
}

TEST_F(RecorderTest, SplitMomentsFollowLengthAndAlignment) {
    struct Case {
        const char* what;
        int interval;
        bool align;
        CalendarTime start;
        int64_t runMinutes;
        std::vector<CalendarTime> fileStarts;
    };
    const Case cases[] = {
        {"15 Min aligned",
         2,
         true,
         {2024, 5, 1, 10, 7, 30, 250},
         40,
         {{2024, 5, 1, 10, 7, 30, 250},
          {2024, 5, 1, 10, 15, 0, 0},
          {2024, 5, 1, 10, 30, 0, 0},
          {2024, 5, 1, 10, 45, 0, 0}}},
        {"15 Min unaligned",
         2,
         false,
         {2024, 5, 1, 10, 7, 30, 0},
         33,
         {{2024, 5, 1, 10, 7, 30, 0}, {2024, 5, 1, 10, 22, 30, 0}, {2024, 5, 1, 10, 37, 30, 0}}},
        {"3 Hours aligned",
         7,
         true,
         {2024, 5, 1, 10, 40, 0, 0},
         171,
         {{2024, 5, 1, 10, 40, 0, 0}, {2024, 5, 1, 13, 30, 0, 0}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(cfg.datapath);
        cfg.splitinterval = k.interval;
        cfg.timealign = k.align;
        cfg.overlap = 0;
        time->clock().setLocal(k.start);
        TChannel& c = makeChannel(1);
        c.startrecording();
        // Aligned splits follow the clock, so a few frames a block will do;
        // unaligned ones count the audio, which must then be there in full.
        feed(k.runMinutes * 60000, 1, 250, k.align ? 8 : -1);
        c.stoprecording();
        pump();
        auto ds = descriptors();
        std::vector<CalendarTime> starts;
        for (auto& d : ds) starts.push_back(decodeDateTime(d.started));
        EXPECT_EQ(starts, k.fileStarts);
        ch->disconnect();
        ch.reset();
    }
    cfg.timealign = false;
}

// With overlap 0 the files of a channel, put end to end, are the delivered
// stream; with overlap n each ending file also holds the next file's first n
// seconds; an overlap as long as the file is finished at the next split.
TEST_F(RecorderTest, FilesAreGaplessAndOverlapExactly) {
    for (int overlap : {0, 5, 60}) {
        SCOPED_TRACE(overlap);
        std::filesystem::remove_all(cfg.datapath);
        std::filesystem::remove_all(folder);
        cfg.splitinterval = 0;  // 1 minute
        cfg.timealign = false;
        cfg.overlap = overlap;
        time->clock().setLocal({2024, 5, 1, 10, 0, 0, 0});
        const TDateTime origin = now();
        ramp = 0;
        TChannel& c = makeChannel(1);
        c.startrecording();
        const int64_t stopMs = 210000;
        feed(stopMs, -1);
        c.stoprecording();
        pump();
        auto ds = descriptors();
        ASSERT_EQ(ds.size(), 4u);
        std::vector<int64_t> starts;
        for (auto& d : ds) {
            EXPECT_EQ(d.status, kStatusFinal);
            starts.push_back(msFrom(origin, d.started));
        }
        EXPECT_EQ(starts, (std::vector<int64_t>{0, 60000, 120000, 180000}));
        for (size_t k = 0; k < ds.size(); ++k) {
            int64_t end = stopMs;
            if (k + 1 < ds.size()) end = std::min(end, starts[k + 1] + overlap * 1000);
            if (k + 2 < ds.size()) end = std::min(end, starts[k + 2]);
            auto wav = readWav(filePath(ds[k]));
            ASSERT_TRUE(wav.ok);
            const int64_t first = starts[k] * kRate / 1000;
            ASSERT_EQ(static_cast<int64_t>(wav.samples.size()), (end - starts[k]) * kRate / 1000) << k;
            for (size_t j = 0; j < wav.samples.size(); ++j)
                ASSERT_EQ(wav.samples[j], static_cast<int16_t>(first + static_cast<int64_t>(j)))
                    << k << ":" << j;
            EXPECT_DOUBLE_EQ(ds[k].stopped, addMilliseconds(origin, end));
        }
        ch->disconnect();
        ch.reset();
    }
    cfg.overlap = 0;
}

namespace {

// The data size and first sample of a 16-bit WAV file, from its chunks.
struct WavHead {
    int64_t frames = -1;
    int16_t first = 0;
};

WavHead readHead(const std::string& path, int channels) {
    WavHead h;
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12)) return h;
    for (;;) {
        char id[4];
        uint32_t size = 0;
        if (!in.read(id, 4) || !in.read(reinterpret_cast<char*>(&size), 4)) return h;
        if (std::string(id, 4) == "data") {
            h.frames = size / (2 * channels);
            in.read(reinterpret_cast<char*>(&h.first), 2);
            return h;
        }
        in.seekg(size + (size & 1), std::ios::cur);
    }
}

}  // namespace

// Blocks arrive in batches that share one delivery time, late by a varying
// latency, the way a card's storage thread hands them over. Over a simulated
// day, unaligned 1-minute files still hold exactly a minute of frames and
// start on the minute grid; aligned ones start on the clock's minutes; and
// the files together hold every frame in order.
TEST_F(RecorderTest, SplitsStayExactOverADay) {
    struct Case {
        const char* what;
        bool align;
        int rate;
        int64_t minutes;
        int blockFrames;
    };
    const Case cases[] = {
        {"unaligned, 8 kHz, a day", false, 8000, 1440, 441},
        {"aligned, 8 kHz, a day", true, 8000, 1440, 441},
        {"unaligned, 48 kHz", false, 48000, 4, 512},
    };
    const int64_t latencyMs[] = {0, 13, 29, 5, 41, 2};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(cfg.datapath);
        std::filesystem::remove_all(folder);
        device.capformat = pcmformat(k.rate, 1, 16);
        device.devicerate = k.rate;
        cfg.format.fx = pcmformat(k.rate, 1, 16);
        cfg.splitinterval = 0;
        cfg.timealign = k.align;
        cfg.overlap = 0;
        time->clock().setLocal({2024, 5, 1, 10, 0, 0, 0});
        const TDateTime origin = now();
        const SysTime originSys = sysNow();
        TChannel& c = makeChannel(1);
        c.startrecording();
        const int64_t perFile = int64_t{k.rate} * 60;
        const int64_t total = perFile * k.minutes + k.blockFrames / 2;
        std::vector<int16_t> block(static_cast<size_t>(k.blockFrames));
        int64_t delivered = 0, seenFrames = 0, files = 0, batch = 0;
        // Checks and removes the finished files, oldest first.
        auto collect = [&](bool last) {
            pump();
            for (const KORDdata& d : descriptors()) {
                if (d.status != kStatusFinal) continue;
                const WavHead h = readHead(filePath(d), 1);
                ASSERT_GE(h.frames, 0);
                ASSERT_EQ(h.first, static_cast<int16_t>(seenFrames)) << "file " << files << " misses frames";
                const int64_t startMs = millisecondsBetween(origin, d.started);
                if (k.align) {
                    if (files > 0) {
                        ASSERT_EQ(startMs % 60000, 0) << files;
                    }
                } else {
                    // Off by at most the latency and the batch that shares one time.
                    ASSERT_LE(std::abs(startMs - files * 60000), 42 + 1000LL * k.blockFrames * 4 / k.rate)
                        << files;
                    if (!last || seenFrames + h.frames < total) {
                        ASSERT_EQ(h.frames, perFile) << files;
                    }
                }
                seenFrames += h.frames;
                ++files;
                std::filesystem::remove(filePath(d));
                std::filesystem::remove(cfg.datapath + "/" +
                                        toNativePath(expandmask("Channel1", kDescriptorMask, d.started)) +
                                        ".kord");
            }
        };
        while (delivered < total) {
            // Four blocks per batch share the time of the batch's delivery.
            const int64_t audioMs = delivered * 1000 / k.rate;
            time->clock().set(originSys +
                              std::chrono::milliseconds(audioMs + latencyMs[batch++ % std::size(latencyMs)]));
            for (int b = 0; b < 4 && delivered < total; ++b) {
                for (auto& s : block) s = static_cast<int16_t>(delivered + (&s - block.data()));
                std::lock_guard g(device.listLock());
                ch->process(block.data(), static_cast<int>(block.size() * 2), 100);
                delivered += k.blockFrames;
            }
            if (delivered % (perFile * 60) < int64_t{k.blockFrames} * 4) collect(false);
            if (HasFatalFailure()) return;
        }
        c.stoprecording();
        collect(true);
        EXPECT_EQ(seenFrames, delivered);
        EXPECT_EQ(files, k.minutes + 1);
        ch->disconnect();
        ch.reset();
    }
    cfg.timealign = false;
}
