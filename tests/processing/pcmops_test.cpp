/*
 * Tests the in-place 16-bit PCM operations: scaling by a gain, folding stereo to mono and widening
 * mono to stereo, each given a buffer and its length in bytes.
 */
#include "processing/pcmops.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kord;

TEST(Normalize, MultipliesClipsAndRoundsHalvesToEven) {
    struct Case {
        const char* name;
        float gain;
        std::vector<int16_t> in, out;
    };
    const float peak16384 = 32767.0f / 16384.0f;
    const Case cases[] = {
        {"peak 16384",
         peak16384,
         {16384, -16384, 100, 1, 16385, -32768},
         {32767, -32767, 200, 2, 32767, -32768}},
        {"gain 1", 1.0f, {0, 1, -1, 32767, -32768}, {0, 1, -1, 32767, -32768}},
        {"halves to even", 0.5f, {1, 3, 5, -1, -3}, {0, 2, 2, 0, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> s = c.in;
        // The length is in bytes, two per sample. With gain 0.5, 3 gives 1.5, rounded to 2, and 5
        // gives 2.5, also rounded to 2.
        normalize(s.data(), static_cast<uint32_t>(s.size() * 2), c.gain);
        EXPECT_EQ(s, c.out);
    }
}

TEST(ChannelAdaptation, StereoToMonoSumsTruncatedHalves) {
    std::vector<int16_t> s = {-3, 3, -3, -3, 5, 4, -32768, -32768, 32767, 32767};
    // The result is in bytes: ten samples make five mono samples, 10 bytes. The last pair gives
    // 16383 + 16383 = 32766.
    EXPECT_EQ(tomono(s.data(), static_cast<uint32_t>(s.size() * 2)), 10u);
    EXPECT_EQ(std::vector<int16_t>(s.begin(), s.begin() + 5),
              (std::vector<int16_t>{0, -2, 4, -32768, 32766}));
    // A trailing half frame is not counted.
    EXPECT_EQ(tomono(s.data(), 6), 2u);
}

TEST(ChannelAdaptation, MonoToStereoDuplicatesInPlace) {
    std::vector<int16_t> s(8192, 0);
    for (int i = 0; i < 4096; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(i - 2048);
    // The buffer holds 8192 samples, so there is room for 4096 mono samples to double into 16384
    // bytes.
    EXPECT_EQ(tostereo(s.data(), 8192), 16384u);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(s[2 * static_cast<size_t>(i)], i - 2048);
        ASSERT_EQ(s[2 * static_cast<size_t>(i) + 1], i - 2048);
    }
}
