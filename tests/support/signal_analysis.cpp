/*
 * Turns recorded 16-bit samples into numbers a test can compare. It gives a frequency from rising
 * zero crossings, the largest magnitude, one channel pulled out of interleaved frames, and the
 * index where a counting ramp first breaks. The functions share no state and each only reads its
 * input.
 */
#include "signal_analysis.h"

#include <algorithm>
#include <cstdlib>

namespace kord::test {

double frequency(const std::vector<int16_t>& s, int rate) {
    long first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++crossings;
        }
    // With fewer than two rising crossings there is no full period to measure, so 0 is returned.
    if (crossings < 2) return 0;
    // The first and last crossings are (crossings - 1) periods apart. For example, 1001 crossings
    // spanning 48000 samples at 48000 Hz give 1000 * 48000 / 48000 = 1000 Hz.
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

int peak(const std::vector<int16_t>& s) {
    int p = 0;
    // The value is widened to int before abs, so -32768 gives 32768.
    for (int16_t v : s) p = std::max(p, std::abs(static_cast<int>(v)));
    return p;
}

std::vector<int16_t> channelOf(const std::vector<int16_t>& s, int c, int channels) {
    std::vector<int16_t> out;
    for (size_t i = static_cast<size_t>(c); i < s.size(); i += static_cast<size_t>(channels))
        out.push_back(s[i]);
    return out;
}

long firstRampBreak(const std::vector<int16_t>& s) {
    for (size_t i = 1; i < s.size(); ++i) {
        // The ramp wraps from 32767 to -32767 and never visits -32768.
        int expected = s[i - 1] == 32767 ? -32767 : s[i - 1] + 1;
        if (s[i] != expected) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace kord::test
