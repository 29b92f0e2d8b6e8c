/*
 * Turns one timer tick of interleaved audio into a frame of shapes. event picks the bytes one
 * interval covers and hands them to ProcessVisual, which reduces them into dsp_ by mode: a 128-bin
 * spectrum, 127 wave columns or per-channel peaks. layout then reads dsp_, smooths each band,
 * column or row against bandOut_ with settle, tracks held peaks with holdPeak, and emits
 * rectangles and lines. bandOut_, peaks_ and peaksWait_ carry from frame to frame, so switching
 * mode clears them.
 */
#include "display/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kord {

namespace {

// Sample k of an interleaved buffer, scaled to -128..127 (divisions round
// toward zero, floats are rounded).
int scaled(const uint8_t* p, int bits, bool isFloat, long k) {
    if (isFloat && bits == 32) {
        float f;
        std::memcpy(&f, p + k * 4, 4);
        // std::lround rounds halfway values away from zero.
        return static_cast<int>(std::lround(f * 256.0f));
    }
    switch (bits) {
        case 8:
            // 8-bit samples are read as signed bytes and used as they are.
            return static_cast<int8_t>(p[k]);
        case 16: {
            int16_t v;
            std::memcpy(&v, p + k * 2, 2);
            // Integer division truncates toward zero: -257/256 is -1 and -255/256 is 0.
            return v / 256;
        }
        case 24: {
            const uint8_t* s = p + k * 3;
            // The three little-endian bytes fill the top 24 bits and the signed shift right by 8
            // sign-extends them: bytes FF FF FF read as -1.
            int32_t v =
                static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16 |
                                     static_cast<uint32_t>(s[2]) << 24) >>
                8;
            return v / 32768;
        }
        case 32: {
            int32_t v;
            std::memcpy(&v, p + k * 4, 4);
            return v / (1 << 24);
        }
    }
    // Unreached from ProcessVisual, which admits only 8, 16, 24 and 32 bits.
    return 0;
}

// Narrows to the display buffer's int16 range, saturating rather than wrapping.
int16_t clamp16(long v) { return static_cast<int16_t>(std::clamp<long>(v, -32768, 32767)); }

}  // namespace

SpectrumModel::SpectrumModel() { SwitchVisual(vmFFT2); }

void SpectrumModel::SwitchVisual(TVisualMode m) {
    mode_ = m;
    ResetVisual();
    ResetPeaks();
}

void SpectrumModel::nextMode() { SwitchVisual(static_cast<TVisualMode>((mode_ + 1) % kVisualModes)); }

void SpectrumModel::ResetVisual() {
    bandOut_.fill(0);
    dsp_.fill(0);
    ResetPeaks();
}

void SpectrumModel::ResetPeaks() {
    // Only the first 25 entries, the bands, are cleared.
    for (int i = 0; i < 25; ++i) peaks_[static_cast<size_t>(i)] = peaksWait_[static_cast<size_t>(i)] = 0;
}

void SpectrumModel::ProcessVisual(const void* buffer, int length, int channels, int frequency, int bits,
                                  bool isFloat) {
    (void)frequency;
    // Returns before touching dsp_, so the buffer event cleared stands for silence.
    if (mode_ == vmNone || !buffer || length <= 0 || channels <= 0) return;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // Whole frames only: 1002 bytes of 16-bit stereo give 250 frames, the trailing partial frame
    // ignored.
    const long frames = static_cast<long>(length) / (bits / 8) / channels;
    if (frames <= 0) return;

    if (mode_ >= vmFFT && mode_ <= vmFFT7) {
        // One value per frame: the channel furthest from zero, negative
        // values winning only against smaller ones.
        const long n = std::min<long>(frames, kMaxFrames);
        std::vector<int> values(static_cast<size_t>(n));
        for (long f = 0; f < n; ++f) {
            int cur = 0;
            for (int c = 0; c < channels; ++c) {
                const int v = scaled(p, bits, isFloat, f * channels + c);
                // A non-positive value replaces cur whenever it is lower, so order matters:
                // channels 7 then -5 give -5, while -5 then 7 give 7.
                if ((v <= 0 && v < cur) || (v > 0 && v > cur)) cur = v;
            }
            values[static_cast<size_t>(f)] = cur;
        }
        // Frames are averaged in groups so 256 bins span the tick: 10,000 frames give groups of 39
        // covering the first 9,984; fewer than 256 frames leave the later bins at zero.
        const long group = std::max<long>(1, n / 256);
        // Interleaved (re, im) pairs: the imaginary parts stay zero, so the transform input is
        // real.
        float bins[512] = {};
        for (int b = 0; b < 256; ++b) {
            double sum = 0;
            for (long k = 0; k < group; ++k) {
                const long idx = b * group + k;
                if (idx < n) sum += values[static_cast<size_t>(idx)];
            }
            bins[2 * b] = static_cast<float>(sum / static_cast<double>(group) / 25.0);
        }
        // Pre-emphasis lifts the highs, from the last bin down so each uses
        // its unchanged predecessor.
        for (int b = 255; b >= 1; --b) bins[2 * b] -= 0.9f * bins[2 * (b - 1)];
        // Left in internal order; permutation() locates each natural bin instead of reordering all
        // 256.
        fft_.forward(bins, false);
        for (int i = 0; i < 128; ++i) {
            const int at = fft_.permutation(i);
            // Only the first 128 bins are read, as for real input the upper half mirrors them;
            // each magnitude is rounded and saturated.
            dsp_[static_cast<size_t>(i)] = clamp16(std::lround(std::hypot(bins[2 * at], bins[2 * at + 1])));
        }
    } else if (mode_ == vmWave || mode_ == vmWave2) {
        // Columns share the frames evenly; with fewer than 254 frames a group is one frame and
        // columns past the last frame get 0.
        const long group = std::max<long>(1, frames / 127);
        for (int col = 0; col < 127; ++col) {
            long sum = 0;
            for (long k = 0; k < group; ++k) {
                const long f = col * group + k;
                if (f >= frames) break;
                long s = 0;
                for (int c = 0; c < channels; ++c) s += scaled(p, bits, isFloat, f * channels + c);
                // Each frame is its channel mean shifted by 128, so silence averages to 128.
                sum += s / channels + 128;
            }
            dsp_[static_cast<size_t>(col)] = clamp16(sum / group);
        }
    } else if (mode_ == vmVU || mode_ == vmVU2) {
        // Kept for layout, which draws one row per channel, at most 128.
        vuChannels_ = channels;
        // 8-bit and float samples take their magnitude; other widths keep the sign, so only their
        // positive excursions raise the peak.
        const bool absolute = bits == 8 || isFloat;
        for (int c = 0; c < channels && c < 256; ++c) {
            int peak = 0;
            for (long f = 0; f < frames; ++f) {
                int v = scaled(p, bits, isFloat, f * channels + c);
                if (absolute) v = std::abs(v);
                peak = std::max(peak, v);
            }
            dsp_[static_cast<size_t>(c)] = clamp16(peak);
        }
    }
}

// At or below the previous value it falls by kSpectrumFallof (to 0 when under 3); only a higher
// value replaces it: 30 fed 20 gives 27, then 24.
int SpectrumModel::settle(int index, int v, int limit) {
    v = std::clamp(v, 0, limit);
    int32_t& prev = bandOut_[static_cast<size_t>(index)];
    if (prev >= v)
        prev = prev < kSpectrumFallof ? 0 : prev - kSpectrumFallof;
    else
        prev = v;
    return prev;
}

// A peak follows the band up at once and restarts its wait; otherwise it falls `fall` pixels per
// frame, never below 0, once the wait exceeds `hold`: with hold 10 it first falls on the 11th
// frame after the band dropped.
void SpectrumModel::holdPeak(int index, int hold, int fall) {
    const auto i = static_cast<size_t>(index);
    if (bandOut_[i] >= peaks_[i]) {
        peaks_[i] = bandOut_[i];
        peaksWait_[i] = 0;
    } else if (peaksWait_[i] > hold) {
        peaks_[i] = std::max(0, peaks_[i] - fall);
    }
    ++peaksWait_[i];
}

SpectrumFrame SpectrumModel::event(const void* buffer, int bsize, int interval, int frequency, int channels,
                                   int bits, bool isFloat) {
    dsp_.fill(0);
    if (buffer && bsize > 0 && channels > 0 && interval > 0 && bits > 0) {
        // Ticks per second by integer division: a 40 ms interval gives 25; any interval over 1000
        // ms gives 0 and the whole buffer is used.
        const int ticksPerSecond = 1000 / interval;
        // Bytes one tick covers: 44,100 Hz stereo 16-bit at 25 ticks is 44100*2*2/25 = 7056,
        // capped at bsize.
        long length =
            ticksPerSecond > 0
                ? std::lround(static_cast<double>(frequency) * channels * (bits / 8.0) / ticksPerSecond)
                : bsize;
        length = std::min<long>(length, bsize);
        ProcessVisual(buffer, static_cast<int>(length), channels, frequency, bits, isFloat);
    }
    return layout();
}

SpectrumFrame SpectrumModel::layout() {
    SpectrumFrame fr;
    const int h = kHeight, w = kWidth;
    // A band's height is its loudest display entry, clipped to the picture; `even` rounds bars
    // down and peaks up to even heights.
    auto bands = [&](SpectrumRect::Fill fill, bool even, int hold, int fall) {
        for (int i = 0; i < 25; ++i) {
            int v = 0;
            for (int k = kBandBounds[static_cast<size_t>(i)]; k < kBandBounds[static_cast<size_t>(i) + 1];
                 ++k)
                v = std::max<int>(v, dsp_[static_cast<size_t>(k)]);
            v = std::min(v, h);
            if (even && v % 2 == 1) v -= 1;
            v = settle(i, v, h);
            // Bars of 2 pixels or less are settled but not drawn; bands are 4 pixels wide at a
            // 5-pixel pitch, band 24 covering x 121..124.
            if (v > 2) fr.rects.push_back({5 * i + 1, h - v, 4, v, fill});
        }
        // Peaks follow all bars so each holdPeak sees the value settle just stored in bandOut_.
        for (int i = 0; i < 25; ++i) {
            holdPeak(i, hold, fall);
            int pk = peaks_[static_cast<size_t>(i)];
            if (even && pk % 2 == 1) pk += 1;
            if (pk > 0) fr.rects.push_back({5 * i + 1, h - pk, 4, 1, SpectrumRect::Solid});
        }
    };
    auto columns = [&]() {
        // Columns read dsp_ entries 1..126, skipping bin 0, the average level of the FFT input.
        std::vector<int> v(126);
        for (int j = 0; j < 126; ++j)
            v[static_cast<size_t>(j)] = settle(j, dsp_[static_cast<size_t>(j) + 1], h);
        return v;
    };
    switch (mode_) {
        case vmNone:
            break;
        case vmFFT:
            bands(SpectrumRect::Solid, true, 2 * kPeaksDelay, 2);
            break;
        case vmFFT2:
            bands(SpectrumRect::Solid, false, kPeaksDelay, kPeaksFallof);
            fr.fadeY = 1;
            break;
        case vmFFT7:
            bands(SpectrumRect::HorizontalHatch, false, kPeaksDelay, kPeaksFallof);
            fr.fadeY = 1;
            break;
        case vmFFT3: {
            std::vector<int> v = columns();
            for (int j = 0; j < 126; ++j)
                if (v[static_cast<size_t>(j)] > 0)
                    fr.rects.push_back({j + 1, h - v[static_cast<size_t>(j)], 1, v[static_cast<size_t>(j)]});
            for (int j = 0; j < 126; ++j) {
                holdPeak(j, 20, kPeaksFallof);
                if (const int pk = peaks_[static_cast<size_t>(j)]; pk > 0)
                    fr.rects.push_back({j + 1, h - pk, 2, 1});
            }
            fr.fadeY = 1;
            break;
        }
        case vmFFT4: {
            std::vector<int> v = columns();
            for (int j = 0; j + 1 < 126; ++j)
                fr.lines.push_back(
                    {j + 1, h - v[static_cast<size_t>(j)], j + 2, h - v[static_cast<size_t>(j) + 1]});
            fr.fadeY = 1;
            break;
        }
        case vmFFT6: {
            std::vector<int> v = columns();
            for (int j = 0; j < 126; ++j)
                fr.lines.push_back({j + 1, h, j + 1, h - v[static_cast<size_t>(j)]});
            fr.fadeY = -3;
            break;
        }
        case vmWave:
        case vmWave2: {
            // Silence (128) maps to 38 - 18 = 20, the same row as vmWave2's axis at h/2 + 1.
            auto y = [&](int col) { return dsp_[static_cast<size_t>(col)] * h / 128 - 18; };
            if (mode_ == vmWave) {
                for (int c = 0; c + 1 < 127; ++c) fr.lines.push_back({c, y(c), c + 1, y(c + 1)});
            } else {
                fr.lines.push_back({0, h / 2 + 1, w, h / 2 + 1});
                for (int c = 0; c < 127; ++c) fr.lines.push_back({c, h / 2 + 1, c, y(c)});
            }
            fr.fadeY = 1;
            break;
        }
        case vmVU:
        case vmVU2: {
            const int n = std::clamp(vuChannels_, 1, 128);
            // Each channel gets a row h/n pixels high: 2 channels get 19-pixel rows.
            const int bh = h / n;
            const auto fill = mode_ == vmVU ? SpectrumRect::Solid : SpectrumRect::DiagonalCross;
            for (int c = 0; c < n; ++c) {
                // The entry is scaled so that 128 spans the full width of 127.
                const int len = settle(c, dsp_[static_cast<size_t>(c)] * w / 128, w);
                if (len > 0) fr.rects.push_back({0, c * bh, len, bh, fill});
            }
            for (int c = 0; c < n; ++c) {
                holdPeak(c, kPeaksDelay, kPeaksFallof);
                if (const int pk = peaks_[static_cast<size_t>(c)]; pk > 0)
                    fr.rects.push_back({pk, c * bh, 1, bh});
            }
            if (mode_ == vmVU) fr.fadeX = -2;
            break;
        }
    }
    return fr;
}

}  // namespace kord
