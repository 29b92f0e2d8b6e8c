#pragma once
// The capture's inner loops: one input's period of floats to 16-bit PCM
// (round to nearest, ties to even; saturated beyond full scale) and the peak
// follower that decays by a fixed factor per sample.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kord {

void floatToPcm16(const float* in, int16_t* out, size_t n);

// The follower of an input after a period: f = max(|x|, f * decay) for every
// sample in turn. Only its value at the end of the period is ever used, which
// is max(f * decay^n, max over i of |x[i]| * decay^(n-1-i)); computed that way
// the samples are independent and go four at a time instead of one by one.
// The result agrees with the sample-by-sample rule to a few units in the last
// place (the rule rounds after every multiplication), far below one step of
// the 16-bit level.
class PeakFollower {
public:
    PeakFollower(size_t frames, float decay);
    size_t frames() const { return weights_.size() - 1; }
    // Advances the followers of `count` inputs over one period of frames().
    void follow(const float* const* inputs, float* followers, size_t count) const;

private:
    std::vector<float> weights_;  // decay^(n-1-i) for each frame i, then decay^n
};

}  // namespace kord
