#include "capture_asio/capture/pcmconvert.h"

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
    // Inputs go sixteen, four and one at a time, frames four at a time and
    // then one by one: each split is met by one of the cases.
    const std::pair<size_t, size_t> cases[] = {{7, 512}, {23, 515}, {3, 2}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto [inputs, frames] : cases) {
        SCOPED_TRACE(std::to_string(inputs) + " inputs of " + std::to_string(frames) + " frames");
        std::vector<float> block(frames * inputs);
        for (auto& x : block) x = d(rng);
        std::vector<float> fast(inputs), slow(inputs);
        for (size_t k = 0; k < inputs; ++k) fast[k] = slow[k] = 0.1f * static_cast<float>(k % 10);
        std::vector<const float*> in(inputs);
        for (size_t k = 0; k < inputs; ++k) in[k] = block.data() + k * frames;
        followPeaks(in.data(), frames, fast.data(), inputs, 0.999f);
        for (size_t k = 0; k < inputs; ++k)
            for (size_t i = 0; i < frames; ++i) {
                slow[k] *= 0.999f;
                if (std::fabs(block[k * frames + i]) > slow[k]) slow[k] = std::fabs(block[k * frames + i]);
            }
        EXPECT_EQ(fast, slow);
    }
}

TEST(PcmConvert, SilentBlockAfterALoudOneKeepsAboutSixtyPercent) {
    std::vector<float> block(512, 0.0f);
    float f = 1.0f;
    const float* in = block.data();
    followPeaks(&in, block.size(), &f, 1, 0.999f);
    EXPECT_NEAR(f, std::pow(0.999, 512), 1e-4);
    EXPECT_NEAR(std::nearbyint(f * 32767), 19630, 5);
}
