#include "capture_asio/capture/pcmconvert.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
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

void followScalar(const float* in, size_t frames, float& f, float decay) {
    for (size_t i = 0; i < frames; ++i) step(f, in[i], decay);
}

#if defined(__SSE2__)
// G groups of four inputs, one input per lane: four samples of each input are
// loaded and transposed, so that each step advances four followers with one
// multiply and one maximum. maxps(a, f) is (a > f ? a : f), the per-sample
// rule to the bit; independent groups hide the latency of the chain.
template <size_t G>
void followGroups(const float* const* inputs, size_t frames, float* followers, float decay) {
    const __m128 d = _mm_set1_ps(decay);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 f[G];
    for (size_t g = 0; g < G; ++g) f[g] = _mm_loadu_ps(followers + 4 * g);
    const size_t whole = frames - frames % 4;
    for (size_t i = 0; i < whole; i += 4) {
        __m128 x[G][4];
        for (size_t g = 0; g < G; ++g) {
            const float* const* in = inputs + 4 * g;
            x[g][0] = _mm_loadu_ps(in[0] + i);
            x[g][1] = _mm_loadu_ps(in[1] + i);
            x[g][2] = _mm_loadu_ps(in[2] + i);
            x[g][3] = _mm_loadu_ps(in[3] + i);
            _MM_TRANSPOSE4_PS(x[g][0], x[g][1], x[g][2], x[g][3]);
        }
        for (size_t t = 0; t < 4; ++t)
            for (size_t g = 0; g < G; ++g)
                f[g] = _mm_max_ps(_mm_and_ps(x[g][t], absMask), _mm_mul_ps(f[g], d));
    }
    for (size_t g = 0; g < G; ++g) _mm_storeu_ps(followers + 4 * g, f[g]);
    if (whole < frames)
        for (size_t k = 0; k < 4 * G; ++k)
            followScalar(inputs[k] + whole, frames - whole, followers[k], decay);
}
#endif
}  // namespace

void followPeaks(const float* const* inputs, size_t frames, float* followers, size_t count, float decay) {
    size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= count; k += 16) followGroups<4>(inputs + k, frames, followers + k, decay);
    for (; k + 4 <= count; k += 4) followGroups<1>(inputs + k, frames, followers + k, decay);
#endif
    for (; k < count; ++k) followScalar(inputs[k], frames, followers[k], decay);
}

}  // namespace kord
