/*
 * Implements the float-to-PCM conversion and the peak follower. Each has an SSE2 path that handles
 * eight samples per round and a scalar loop for the remainder, or for everything when SSE2 is
 * absent. Both paths clamp, and both round with the current rounding mode, so the results do not
 * depend on where the split falls.
 */
#include "capture/pcmconvert.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kord {

void floatToPcm16(const float* in, int16_t* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // cvtps2dq rounds with the current mode (nearest, ties to even); the clamp
    // first keeps out-of-range samples from wrapping.
    const __m128 scale = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    for (; i + 8 <= n; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(in + i + 4), scale);
        a = _mm_min_ps(_mm_max_ps(a, lo), hi);
        b = _mm_min_ps(_mm_max_ps(b, lo), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
#endif
    for (; i < n; ++i) {
        // Example: 0.5 scales to 16383.5, which rounds to the even 16384; -1.1 scales below -32768
        // and is clamped.
        float v = std::clamp(32767.0f * in[i], -32768.0f, 32767.0f);
        out[i] = static_cast<int16_t>(std::nearbyint(v));
    }
}

PeakFollower::PeakFollower(size_t frames, float decay) : weights_(frames + 1) {
    // In double, then rounded once: each weight is as close to decay^k as a
    // float gets.
    double w = 1.0;
    // Example: frames 3 and decay 0.5 give the weights 0.25, 0.5 and 1, then 0.125 for the
    // follower's own carry-over.
    for (size_t i = frames; i-- > 0;) {
        weights_[i] = static_cast<float>(w);
        w *= decay;
    }
    weights_[frames] = static_cast<float>(w);
}

void PeakFollower::follow(const float* const* inputs, float* followers, size_t count) const {
    const size_t n = frames();
    const float* w = weights_.data();
    for (size_t k = 0; k < count; ++k) {
        const float* x = inputs[k];
        float peak = followers[k] * w[n];
        size_t i = 0;
#if defined(__SSE2__)
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        // Two accumulators start at zero, which loses nothing because every product is
        // non-negative; they are reduced to a single lane after the loop.
        __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
        for (; i + 8 <= n; i += 8) {
            a = _mm_max_ps(a, _mm_mul_ps(_mm_and_ps(_mm_loadu_ps(x + i), absMask), _mm_loadu_ps(w + i)));
            b = _mm_max_ps(b,
                           _mm_mul_ps(_mm_and_ps(_mm_loadu_ps(x + i + 4), absMask), _mm_loadu_ps(w + i + 4)));
        }
        a = _mm_max_ps(a, b);
        a = _mm_max_ps(a, _mm_movehl_ps(a, a));
        a = _mm_max_ss(a, _mm_shuffle_ps(a, a, 1));
        peak = std::max(peak, _mm_cvtss_f32(a));
#endif
        for (; i < n; ++i) peak = std::max(peak, std::fabs(x[i]) * w[i]);
        followers[k] = peak;
    }
}

}  // namespace kord
