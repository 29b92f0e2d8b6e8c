#pragma once
// Measuring recorded signals: frequency by zero crossings, peak level, and
// whether a counting ramp runs without a gap or a repeated sample.
#include <cstdint>
#include <vector>

namespace kord::test {

// Frequency in Hz from the rising zero crossings of `s` at `rate`.
double frequency(const std::vector<int16_t>& s, int rate);
int peak(const std::vector<int16_t>& s);
// The samples of channel `c` of `channels` interleaved channels.
std::vector<int16_t> channelOf(const std::vector<int16_t>& s, int c, int channels);
// Index of the first sample that does not follow its predecessor on the ramp
// (k + 1, or -32767 after 32767); -1 when the whole run is contiguous.
long firstRampBreak(const std::vector<int16_t>& s);

}  // namespace kord::test
