#include "capture_asio/capture/pcmconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace kord;

namespace {

// Every instruction set the loop is written for that this processor runs.
std::vector<std::pair<pcmdetail::Isa, const char*>> isas() {
    std::vector<std::pair<pcmdetail::Isa, const char*>> v{{pcmdetail::Isa::Portable, "portable"}};
    if (pcmdetail::bestIsa() != pcmdetail::Isa::Portable) v.push_back({pcmdetail::Isa::Sse2, "sse2"});
    if (pcmdetail::bestIsa() == pcmdetail::Isa::Avx2) v.push_back({pcmdetail::Isa::Avx2, "avx2"});
    return v;
}

}  // namespace

TEST(PcmConvert, RoundsTiesToEvenAndSaturates) {
    // Eleven values repeated to 35 samples: the widest loop takes sixteen at a
    // time, the narrower eight, the rest go one by one; rotating the table
    // puts each value in every position of each.
    const std::pair<float, int16_t> cases[] = {
        {1.0f, 32767},     {-1.0f, -32767},   {0.5f, 16384},       {-0.5f, -16384},
        {0.0f, 0},         {1.5f, 32767},     {-1.5f, -32768},     {1.0f / 32767, 1},
        {2.5f / 32767, 2}, {3.5f / 32767, 4}, {-2.5f / 32767, -2},
    };
    const size_t m = std::size(cases), n = 35;
    for (auto [isa, name] : isas()) {
        SCOPED_TRACE(name);
        for (size_t rot = 0; rot < m; ++rot) {
            std::vector<float> in(n);
            std::vector<int16_t> out(n);
            for (size_t i = 0; i < n; ++i) in[i] = cases[(i + rot) % m].first;
            pcmdetail::convert(isa, in.data(), out.data(), n, nullptr, 0.0f);
            for (size_t i = 0; i < n; ++i)
                EXPECT_EQ(out[i], cases[(i + rot) % m].second) << in[i] << " at " << i;
        }
    }
}

TEST(PcmConvert, FollowerMatchesThePerSampleRule) {
    // The end-of-period value against the rule applied sample by sample, which
    // rounds after each multiplication: equal to a few units in the last place,
    // so the 16-bit level is the same or, at a rounding edge, one step off.
    // The conversion made in the same pass is checked too.
    const std::pair<size_t, size_t> cases[] = {{7, 512}, {23, 515}, {3, 2}, {2, 4096}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto [isa, name] : isas()) {
        for (auto [inputs, frames] : cases) {
            SCOPED_TRACE(std::string(name) + ": " + std::to_string(inputs) + " inputs of " +
                         std::to_string(frames) + " frames");
            std::vector<float> block(frames * inputs);
            std::vector<int16_t> pcm(frames), expected(frames);
            std::vector<float> fast(inputs), slow(inputs);
            for (size_t k = 0; k < inputs; ++k) fast[k] = slow[k] = 0.1f * static_cast<float>(k % 10);
            // decay^(n-1-i) for each frame i, then decay^n
            const std::vector<float> weights = [&] {
                std::vector<float> w(frames + 1);
                double v = 1.0;
                for (size_t i = frames; i-- > 0;) w[i] = static_cast<float>(v), v *= 0.999f;
                w[frames] = static_cast<float>(v);
                return w;
            }();
            for (int period = 0; period < 3; ++period) {
                for (auto& x : block) x = d(rng) * (period == 1 ? 0.01f : 1.0f);  // a quiet period between
                for (size_t k = 0; k < inputs; ++k) {
                    const float* x = block.data() + k * frames;
                    fast[k] = pcmdetail::convert(isa, x, pcm.data(), frames, weights.data(), fast[k]);
                    pcmdetail::convert(pcmdetail::Isa::Portable, x, expected.data(), frames, nullptr, 0.0f);
                    EXPECT_EQ(pcm, expected) << "input " << k;
                    for (size_t i = 0; i < frames; ++i) {
                        slow[k] *= 0.999f;
                        if (std::fabs(x[i]) > slow[k]) slow[k] = std::fabs(x[i]);
                    }
                }
                for (size_t k = 0; k < inputs; ++k) {
                    EXPECT_NEAR(fast[k], slow[k], 1e-5f * slow[k]) << "input " << k << ", period " << period;
                    EXPECT_NEAR(std::nearbyint(fast[k] * 32767), std::nearbyint(slow[k] * 32767), 1.0);
                }
            }
        }
    }
}

TEST(PcmConvert, SilentBlockAfterALoudOneKeepsAboutSixtyPercent) {
    std::vector<float> block(512, 0.0f);
    std::vector<int16_t> pcm(block.size());
    const float f = PeakFollower(block.size(), 0.999f).convert(block.data(), pcm.data(), 1.0f);
    EXPECT_NEAR(f, std::pow(0.999, 512), 1e-4);
    EXPECT_NEAR(std::nearbyint(f * 32767), 19630, 5);
}
