#include "capture/pcmconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace kord;

TEST(PcmConvert, RoundsTiesToEvenAndSaturates) {
    // Eleven samples: the vector path takes eight, the rest go the scalar way;
    // each value is tried in both by rotating the table.
    const std::pair<float, int16_t> cases[] = {
        {1.0f, 32767},     {-1.0f, -32767},   {0.5f, 16384},       {-0.5f, -16384},
        {0.0f, 0},         {1.5f, 32767},     {-1.5f, -32768},     {1.0f / 32767, 1},
        {2.5f / 32767, 2}, {3.5f / 32767, 4}, {-2.5f / 32767, -2},
    };
    const size_t n = std::size(cases);
    for (size_t rot = 0; rot < n; ++rot) {
        std::vector<float> in(n);
        std::vector<int16_t> out(n);
        for (size_t i = 0; i < n; ++i) in[i] = cases[(i + rot) % n].first;
        floatToPcm16(in.data(), out.data(), n);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], cases[(i + rot) % n].second) << in[i];
    }
}

TEST(PcmConvert, FollowerMatchesThePerSampleRule) {
    // The end-of-period value against the rule applied sample by sample, which
    // rounds after each multiplication: equal to a few units in the last place,
    // so the 16-bit level is the same or, at a rounding edge, one step off.
    // Frames go eight at a time and then one by one.
    const std::pair<size_t, size_t> cases[] = {{7, 512}, {23, 515}, {3, 2}, {2, 4096}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto [inputs, frames] : cases) {
        SCOPED_TRACE(std::to_string(inputs) + " inputs of " + std::to_string(frames) + " frames");
        const PeakFollower follower(frames, 0.999f);
        std::vector<float> block(frames * inputs);
        std::vector<float> fast(inputs), slow(inputs);
        for (size_t k = 0; k < inputs; ++k) fast[k] = slow[k] = 0.1f * static_cast<float>(k % 10);
        std::vector<const float*> in(inputs);
        for (size_t k = 0; k < inputs; ++k) in[k] = block.data() + k * frames;
        for (int period = 0; period < 3; ++period) {
            for (auto& x : block) x = d(rng) * (period == 1 ? 0.01f : 1.0f);  // a quiet period between
            follower.follow(in.data(), fast.data(), inputs);
            for (size_t k = 0; k < inputs; ++k)
                for (size_t i = 0; i < frames; ++i) {
                    slow[k] *= 0.999f;
                    if (std::fabs(block[k * frames + i]) > slow[k])
                        slow[k] = std::fabs(block[k * frames + i]);
                }
            for (size_t k = 0; k < inputs; ++k) {
                EXPECT_NEAR(fast[k], slow[k], 1e-5f * slow[k]) << "input " << k << ", period " << period;
                EXPECT_NEAR(std::nearbyint(fast[k] * 32767), std::nearbyint(slow[k] * 32767), 1.0);
            }
        }
    }
}

TEST(PcmConvert, SilentBlockAfterALoudOneKeepsAboutSixtyPercent) {
    std::vector<float> block(512, 0.0f);
    float f = 1.0f;
    const float* in = block.data();
    PeakFollower(block.size(), 0.999f).follow(&in, &f, 1);
    EXPECT_NEAR(f, std::pow(0.999, 512), 1e-4);
    EXPECT_NEAR(std::nearbyint(f * 32767), 19630, 5);
}
