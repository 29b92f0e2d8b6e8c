#include "capture_asio/capture/pcmconvert.h"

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
        float v = std::clamp(32767.0f * in[i], -32768.0f, 32767.0f);
        out[i] = static_cast<int16_t>(std::nearbyint(v));
    }
}

namespace {
inline void step(float& f, float x, float decay) {
    f *= decay;
    const float a = std::fabs(x);
    if (a > f) f = a;
}
}  // namespace

void followPeaks(const float* block, size_t frames, float* followers, size_t count, float decay) {
    size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const float* a = block + k * frames;
        const float* b = a + frames;
        const float* c = b + frames;
        const float* d = c + frames;
        float fa = followers[k], fb = followers[k + 1], fc = followers[k + 2], fd = followers[k + 3];
        for (size_t i = 0; i < frames; ++i) {
            step(fa, a[i], decay);
            step(fb, b[i], decay);
            step(fc, c[i], decay);
            step(fd, d[i], decay);
        }
        followers[k] = fa;
        followers[k + 1] = fb;
        followers[k + 2] = fc;
        followers[k + 3] = fd;
    }
    for (; k < count; ++k) {
        const float* a = block + k * frames;
        float f = followers[k];
        for (size_t i = 0; i < frames; ++i) step(f, a[i], decay);
        followers[k] = f;
    }
}

}  // namespace kord
