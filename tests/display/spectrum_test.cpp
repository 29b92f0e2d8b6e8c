// The spectrum view's model: the reductions checked by number, the peak band
// of a pure tone, fall-off and peak hold, the level bars and the wave line,
// and the order the modes cycle in.
#include "display/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

namespace kord {
namespace {

// Builds interleaved 16-bit audio with every channel of a frame holding the same sample,
// round(amplitude × sin(2π·hz·f/rate)); at 44100 Hz a 1000 Hz tone repeats every 44.1 frames.
std::vector<int16_t> tone(int rate, int channels, int frames, double hz, double amplitude) {
    std::vector<int16_t> s(static_cast<size_t>(frames * channels));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(f * channels + c)] =
                static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * f / rate)));
    return s;
}

// Byte count for the model calls: two bytes per 16-bit sample, as an int.
int bytes(const std::vector<int16_t>& s) { return static_cast<int>(s.size() * 2); }

TEST(SpectrumReduction, SpectrumEntriesAreTheEmphasisedDftOfTheBins) {
    // 256 frames: one frame per bin, so the expected entries follow directly.
    std::vector<int16_t> s(256);
    // Multiplying by 7919 modulo 65536 and shifting down by 32768 spreads the samples over the
    // whole signed 16-bit range; for example, i = 1 gives 7919 − 32768 = −24849.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>((i * 7919 % 65536) - 32768);
    SpectrumModel m;
    m.ProcessVisual(s.data(), bytes(s), 1, 8000, 16, false);
    std::vector<double> x(256);
    // Integer division truncates toward zero before the double division; for example, −24849 / 256
    // = −97, then −97 / 25 = −3.88.
    for (size_t i = 0; i < 256; ++i) x[i] = (s[i] / 256) / 25.0;  // scaled toward zero, then / 25
    std::vector<double> y(256);
    y[0] = x[0];
    // First-difference emphasis; y[0] has no earlier sample, so it stays x[0].
    for (size_t i = 1; i < 256; ++i) y[i] = x[i] - 0.9 * x[i - 1];
    // Only the first 128 entries are compared; for a real input the upper half mirrors them. The
    // 1.0 tolerance covers the rounding of the integer entries.
    for (int k = 0; k < 128; ++k) {
        std::complex<double> X;
        for (int t = 0; t < 256; ++t)
            X += y[static_cast<size_t>(t)] * std::polar(1.0, -2 * M_PI * k * t / 256.0);
        EXPECT_NEAR(m.dspBuffer()[static_cast<size_t>(k)], std::abs(X), 1.0) << "entry " << k;
    }
}

TEST(SpectrumReduction, APureToneLightsItsBand) {
    // 50 ms of 44.1 kHz: 2205 frames, bins of 8 frames, 21.5 Hz per entry.
    struct Case {
        double hz, amplitude;  // loud enough to stand out, not so loud that its band clips
        int entry, band;
    };
    for (const Case& c : {Case{1000, 1500, 46, 16}, Case{400, 3000, 19, 5}}) {
        // A whole second is generated, but the event call is told it covers 50 ms.
        std::vector<int16_t> s = tone(44100, 2, 44100, c.hz, c.amplitude);
        SpectrumModel m;
        m.event(s.data(), bytes(s), 50, 44100, 2, 16, false);
        const auto& d = m.dspBuffer();
        // The search starts at entry 4, so the lowest entries cannot win.
        const auto top = std::max_element(d.begin() + 4, d.begin() + 128) - d.begin();
        EXPECT_NEAR(top, c.entry, 1) << c.hz;
        const auto& bands = m.bandOut();
        const auto loudest = std::max_element(bands.begin(), bands.begin() + 25) - bands.begin();
        EXPECT_EQ(loudest, c.band) << c.hz;
        EXPECT_GT(bands[static_cast<size_t>(loudest)], 10) << c.hz;
        EXPECT_LT(bands[static_cast<size_t>(loudest)], SpectrumModel::kHeight) << c.hz;
    }
}

TEST(SpectrumReduction, EverySampleFormatScalesToTheSameRange) {
    // Full-scale positive and negative samples in each format, stereo, level mode.
    struct Case {
        int bits;
        bool isFloat;
        std::vector<uint8_t> frame;  // left then right
        int left, right;
    };
    // Little-endian encoding: the low n bytes of v, least significant byte first.
    auto le = [](int64_t v, int n) {
        std::vector<uint8_t> b;
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
        return b;
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Floats are expected as magnitude × 256: 0.25 gives 64, and 0.4 gives 102.4, which becomes
    // 102.
    float half = 0.25f, neg = -0.4f;
    std::vector<uint8_t> fl(8);
    std::memcpy(fl.data(), &half, 4);
    std::memcpy(fl.data() + 4, &neg, 4);
    // In the 24-bit case, 0x400000 is expected as 128 and full scale 0x7FFFFF as 255.
    const Case cases[] = {
        {8, false, {100, static_cast<uint8_t>(-90)}, 100, 90},  // 8 bits: the magnitude
        {16, false, cat(le(32767, 2), le(-32768, 2)), 127, 0},  // integers: the signed value
        {24, false, cat(le(0x400000, 3), le(0x7FFFFF, 3)), 128, 255},
        {32, false, cat(le(0x7FFFFFFF, 4), le(-(int64_t(1) << 31), 4)), 127, 0},
        {32, true, fl, 64, 102},  // floats: the magnitude, times 256
    };
    for (const Case& c : cases) {
        SpectrumModel m;
        m.SwitchVisual(vmVU);
        m.ProcessVisual(c.frame.data(), static_cast<int>(c.frame.size()), 2, 48000, c.bits, c.isFloat);
        EXPECT_EQ(m.dspBuffer()[0], c.left) << c.bits << (c.isFloat ? " float" : "");
        EXPECT_EQ(m.dspBuffer()[1], c.right) << c.bits << (c.isFloat ? " float" : "");
        EXPECT_EQ(m.vuChannels(), 2);
    }
}

TEST(SpectrumFrame, SilenceInWaveModeIsAFlatLineTwentyPixelsDown) {
    std::vector<int16_t> silence(4410);
    SpectrumModel m;
    m.SwitchVisual(vmWave);
    SpectrumFrame f = m.event(silence.data(), bytes(silence), 50, 44100, 1, 16, false);
    ASSERT_EQ(f.lines.size(), 126u);
    for (const SpectrumLine& l : f.lines) {
        EXPECT_EQ(l.y1, 20);
        EXPECT_EQ(l.y2, 20);
    }
}

TEST(SpectrumFrame, StereoLevelsAreTwoBarsOfHalfTheHeight) {
    std::vector<int16_t> s = tone(44100, 2, 4410, 440, 16384);
    // Odd indices are the right channel; dividing them by 4 makes the two bars differ.
    for (size_t i = 1; i < s.size(); i += 2) s[i] /= 4;  // the right channel quieter
    SpectrumModel m;
    m.SwitchVisual(vmVU);
    SpectrumFrame f = m.event(s.data(), bytes(s), 50, 44100, 2, 16, false);
    ASSERT_GE(f.rects.size(), 2u);
    // A half-scale tone at 16384 is expected as level 64, scaled by 127/128 to 63. The right
    // channel is 16 scaled to 15. Each bar is 19 pixels tall, and the second bar starts at y = 19.
    EXPECT_EQ(f.rects[0], (SpectrumRect{0, 0, 64 * 127 / 128, 19}));
    EXPECT_EQ(f.rects[1], (SpectrumRect{0, 19, 16 * 127 / 128, 19}));
    EXPECT_EQ(f.fadeX, -2);
}

TEST(SpectrumFrame, BandsFallOffAndPeaksHoldThenFall) {
    std::vector<int16_t> s = tone(44100, 1, 4410, 1000, 20000);
    SpectrumModel m;
    m.event(s.data(), bytes(s), 50, 44100, 1, 16, false);
    const int band = 16;
    // A 20000-amplitude 1000 Hz tone fills band 16 to 38, with its peak at the same level.
    ASSERT_EQ(m.bandOut()[band], 38);
    ASSERT_EQ(m.peaks()[band], 38);
    // Nothing more to show (no buffer, no bytes, no channels): the band falls
    // 3 pixels a frame; the peak stays for 10 frames, then falls 1 a frame.
    std::vector<int> bandsSeen, peaksSeen;
    for (int i = 0; i < 14; ++i) {
        // The three cases feed nothing in different ways: a null buffer, zero bytes, and zero
        // channels. Each must leave the DSP buffer all zero.
        if (i % 3 == 0)
            m.event(nullptr, 0, 50, 44100, 1, 16, false);
        else if (i % 3 == 1)
            m.event(s.data(), 0, 50, 44100, 1, 16, false);
        else
            m.event(s.data(), bytes(s), 50, 44100, 0, 16, false);
        EXPECT_TRUE(
            std::all_of(m.dspBuffer().begin(), m.dspBuffer().end(), [](int16_t v) { return v == 0; }));
        bandsSeen.push_back(m.bandOut()[band]);
        peaksSeen.push_back(m.peaks()[band]);
    }
    // Traced: 38 − 3 = 35 on the first empty frame, then down by 3 to 2, and then 0 rather than
    // −1.
    EXPECT_EQ(bandsSeen, (std::vector<int>{35, 32, 29, 26, 23, 20, 17, 14, 11, 8, 5, 2, 0, 0}));
    // The peak repeats 38 for ten frames, then drops 1 per frame: 37, 36, 35, 34.
    EXPECT_EQ(peaksSeen, (std::vector<int>{38, 38, 38, 38, 38, 38, 38, 38, 38, 38, 37, 36, 35, 34}));
}

TEST(SpectrumModes, ClicksCycleThroughEveryModeAndBack) {
    SpectrumModel m;
    // A fresh model starts in vmFFT2.
    EXPECT_EQ(m.mode(), vmFFT2);
    std::vector<TVisualMode> seen;
    for (int i = 0; i < 10; ++i) {
        m.nextMode();
        seen.push_back(m.mode());
    }
    // After vmFFT the cycle wraps, so the eleventh click returns to vmFFT2.
    EXPECT_EQ(seen, (std::vector<TVisualMode>{vmFFT3, vmFFT4, vmFFT6, vmFFT7, vmWave, vmWave2, vmVU, vmVU2,
                                              vmNone, vmFFT}));
    m.nextMode();
    EXPECT_EQ(m.mode(), vmFFT2);
}

TEST(SpectrumModes, EachModeLaysOutItsShapes) {
    std::vector<int16_t> s = tone(44100, 1, 4410, 1000, 20000);
    struct Case {
        TVisualMode mode;
        size_t rectsAtLeast, lines;
        int fadeX, fadeY;
    };
    // Per mode: vmNone draws nothing; the line modes are checked for an exact line count; the
    // rectangle modes for at least two rectangles. Fade offsets also differ by mode, such as −3
    // vertically for vmFFT6 and −2 horizontally for vmVU.
    const Case cases[] = {
        {vmNone, 0, 0, 0, 0},    {vmFFT, 2, 0, 0, 0},     {vmFFT2, 2, 0, 0, 1}, {vmFFT3, 2, 0, 0, 1},
        {vmFFT4, 0, 125, 0, 1},  {vmFFT6, 0, 126, 0, -3}, {vmFFT7, 2, 0, 0, 1}, {vmWave, 0, 126, 0, 1},
        {vmWave2, 0, 128, 0, 1}, {vmVU, 2, 0, -2, 0},     {vmVU2, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SpectrumModel m;
        m.SwitchVisual(c.mode);
        SpectrumFrame f = m.event(s.data(), bytes(s), 50, 44100, 1, 16, false);
        EXPECT_GE(f.rects.size(), c.rectsAtLeast) << c.mode;
        if (c.mode == vmNone) {
            EXPECT_TRUE(f.rects.empty());
        }
        EXPECT_EQ(f.lines.size(), c.lines) << c.mode;
        EXPECT_EQ(f.fadeX, c.fadeX) << c.mode;
        EXPECT_EQ(f.fadeY, c.fadeY) << c.mode;
        for (const SpectrumRect& r : f.rects) {
            EXPECT_GE(r.x, 0) << c.mode;
            // A rectangle's right edge may reach kWidth + 1; its bottom edge may not pass kHeight.
            EXPECT_LE(r.x + r.w, SpectrumModel::kWidth + 1) << c.mode;
            EXPECT_GE(r.y, 0) << c.mode;
            EXPECT_LE(r.y + r.h, SpectrumModel::kHeight) << c.mode;
        }
    }
}

}  // namespace
}  // namespace kord
