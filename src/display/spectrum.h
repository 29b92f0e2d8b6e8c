#pragma once
// The spectrum view's model: what one animation frame shows of the audio
// being played. The player hands it the decoded audio at the play position
// every timer tick; the model keeps what one tick covers, reduces it to the
// display buffer (256 16-bit values) as the mode asks, and lays out the frame:
// bars and lines in a 127 x 38 picture, with bands falling off slowly and
// peaks held. Drawing the shapes, and blending frames for the trail, is the
// window's job.
//
// Threads: one owner (the user-interface thread).
#include <array>
#include <cstdint>
#include <vector>

#include "display/fft.h"

namespace kord {

enum TVisualMode { vmNone, vmFFT, vmFFT2, vmFFT3, vmFFT4, vmFFT6, vmFFT7, vmWave, vmWave2, vmVU, vmVU2 };
constexpr int kVisualModes = vmVU2 + 1;

// One shape of a frame, in picture coordinates (y grows downwards).
struct SpectrumRect {
    enum Fill { Solid, HorizontalHatch, DiagonalCross };
    int x, y, w, h;
    Fill fill = Solid;
    bool operator==(const SpectrumRect&) const = default;
};
struct SpectrumLine {
    int x1, y1, x2, y2;
    bool dotted = false;
    bool operator==(const SpectrumLine&) const = default;
};
struct SpectrumFrame {
    std::vector<SpectrumRect> rects;  // bars, then peaks
    std::vector<SpectrumLine> lines;
    int fadeX = 0, fadeY = 0;  // how the trail of older frames drifts
};

class SpectrumModel {
public:
    static constexpr int kWidth = 127, kHeight = 38;
    static constexpr int kPeaksDelay = 10;     // frames a peak is held
    static constexpr int kPeaksFallof = 1;     // pixels a peak falls per frame
    static constexpr int kSpectrumFallof = 3;  // pixels a band falls per frame
    static constexpr int kMaxFrames = 100001;  // audio frames a spectrum takes in
    // The 25 bands: ranges of display entries [start, end).
    static constexpr std::array<int, 26> kBandBounds = {0,  2,  4,  7,  12, 18,  21,  23, 25,
                                                        27, 31, 33, 35, 37, 39,  41,  45, 50,
                                                        55, 60, 66, 76, 90, 100, 110, 127};

    SpectrumModel();

    TVisualMode mode() const { return mode_; }
    // Sets the mode and starts it afresh (bands and peaks at 0).
    void SwitchVisual(TVisualMode m);
    // The next mode, after vmVU2 vmNone.
    void nextMode();
    void ResetVisual();
    void ResetPeaks();

    // One frame: the part of `buffer` (bsize bytes of interleaved samples)
    // that `interval` ms cover is reduced and laid out. A missing buffer, no
    // bytes or no channels give an empty display buffer (bands fall off).
    SpectrumFrame event(const void* buffer, int bsize, int interval, int frequency, int channels, int bits,
                        bool isFloat);
    // Reduces `length` bytes into the display buffer by the current mode.
    void ProcessVisual(const void* buffer, int length, int channels, int frequency, int bits, bool isFloat);

    const std::array<int16_t, 256>& dspBuffer() const { return dsp_; }
    const std::array<int32_t, 128>& bandOut() const { return bandOut_; }
    const std::array<int32_t, 128>& peaks() const { return peaks_; }
    int vuChannels() const { return vuChannels_; }

private:
    SpectrumFrame layout();
    // Clip to the height, then fall off against the previous value.
    int settle(int index, int v, int limit);
    void holdPeak(int index, int hold, int fall);

    TVisualMode mode_ = vmFFT2;
    std::array<int16_t, 256> dsp_{};
    std::array<int32_t, 128> bandOut_{}, peaks_{}, peaksWait_{};
    int vuChannels_ = 1;
    Fft fft_{256};
};

}  // namespace kord
