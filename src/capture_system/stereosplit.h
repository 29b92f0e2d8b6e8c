#pragma once
// A captured block of interleaved stereo 16-bit frames (left first) split into
// its left, right and mono-mix streams, with the largest magnitude of each.
// The mix of a frame is L/2 + R/2, each halved toward zero, so it never
// overflows. A sample of -32768 does not count for a peak: its magnitude does
// not fit the 0..32767 scale of levels.
#include <cstddef>
#include <cstdint>

namespace kord::wdm {

struct StereoPeaks {
    int left = 0, right = 0, mix = 0;
};

StereoPeaks splitStereo(const int16_t* frames, size_t count, int16_t* left, int16_t* right, int16_t* mix);

}  // namespace kord::wdm
