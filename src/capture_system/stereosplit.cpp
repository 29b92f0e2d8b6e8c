/*
 * Copies each interleaved frame into separate left, right and mix arrays in one pass, keeping the
 * largest magnitude each stream reaches.
 */
#include "capture_system/stereosplit.h"

#include <algorithm>

namespace kord::wdm {

namespace {
inline int magnitude(int v) { return v == -32768 ? 0 : (v < 0 ? -v : v); }
}  // namespace

StereoPeaks splitStereo(const int16_t* frames, size_t count, int16_t* left, int16_t* right, int16_t* mix) {
    StereoPeaks p;
    for (size_t i = 0; i < count; ++i) {
        const int l = frames[2 * i], r = frames[2 * i + 1];
        // Example: l = -3, r = -3 gives -1 + -1 = -2, not -3, since each half truncates before
        // adding.
        const int m = l / 2 + r / 2;
        left[i] = static_cast<int16_t>(l);
        right[i] = static_cast<int16_t>(r);
        mix[i] = static_cast<int16_t>(m);
        p.left = std::max(p.left, magnitude(l));
        p.right = std::max(p.right, magnitude(r));
        p.mix = std::max(p.mix, magnitude(m));
    }
    return p;
}

}  // namespace kord::wdm
