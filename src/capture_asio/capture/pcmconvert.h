#pragma once
// The capture's inner loop: one input's period of floats to 16-bit PCM (round
// to nearest, ties to even; saturated beyond full scale) and, in the same
// pass over the samples, its peak follower, which decays by a fixed factor
// per sample. It runs on the driver's thread for every input of every period,
// so it reads each sample once and takes eight or sixteen at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kord {

void floatToPcm16(const float* in, int16_t* out, size_t n);

// The follower of an input after a period: f = max(|x|, f * decay) for every
// sample in turn. Only its value at the end of the period is ever used, which
// is max(f * decay^n, max over i of |x[i]| * decay^(n-1-i)); computed that way
// the samples are independent and go many at a time instead of one by one.
// The result agrees with the sample-by-sample rule to a few units in the last
// place (the rule rounds after every multiplication), far below one step of
// the 16-bit level.
class PeakFollower {
public:
    PeakFollower(size_t frames, float decay);
    size_t frames() const { return weights_.size() - 1; }
    // Converts one input's period of frames() samples into `out` and returns
    // its follower after the period, given the one before.
    float convert(const float* in, int16_t* out, float follower) const;

private:
    std::vector<float> weights_;  // decay^(n-1-i) for each frame i, then decay^n
};

namespace pcmdetail {
// The instruction sets the loop is written for; the best one the processor
// has is chosen once. Tests try each.
enum class Isa { Portable, Sse2, Avx2 };
Isa bestIsa();
// Converts n samples; with weights (n + 1 of them, see PeakFollower) also
// returns the follower, otherwise 0.
float convert(Isa isa, const float* in, int16_t* out, size_t n, const float* weights, float follower);
}  // namespace pcmdetail

}  // namespace kord
