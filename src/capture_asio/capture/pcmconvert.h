#pragma once
// The capture's inner loops: one input's period of floats to 16-bit PCM
// (round to nearest, ties to even; saturated beyond full scale) and the peak
// follower that decays by a fixed factor per sample.
#include <cstddef>
#include <cstdint>

namespace kord {

void floatToPcm16(const float* in, int16_t* out, size_t n);

// Runs the follower of each of `count` inputs (`frames` samples each) and
// returns the new followers in `followers`.
// Several inputs advance together so their independent chains overlap; each
// input's arithmetic is exactly the per-sample rule.
void followPeaks(const float* const* inputs, size_t frames, float* followers, size_t count, float decay);

}  // namespace kord
