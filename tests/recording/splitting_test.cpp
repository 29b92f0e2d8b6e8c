#include <algorithm>
#include <filesystem>

#include "recorder_fixture.h"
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
        feed(k.runMinutes * 60000, 1, 250, 8);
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
