/*
 * Converts float samples to 16-bit PCM and, when weights are given, computes the peak follower in
 * the same pass. convert chooses the loop: AVX2 only when it is both requested and supported, SSE2
 * otherwise on x86 unless Portable is requested, and the scalar loop everywhere else. Each vector
 * loop leaves its remainder to convertTail, which carries the running peak. The follower is the
 * largest of the previous follower times w[n] and each |x[i]| times w[i]; PeakFollower's weights
 * make this the end value of the per-sample decay rule.
 */
#include "capture_asio/capture/pcmconvert.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only x86 builds compile the vector loops; other targets get the scalar loop alone.
#define KORD_X86 1
#endif

namespace kord {

namespace pcmdetail {

namespace {

// Scale, clamp, then round in the current mode: 0.5 gives 16383.5, which becomes 16384 (ties to
// even); 1.5 gives 49150.5, clamped to 32767.
inline int16_t toPcm16(float x) {
    return static_cast<int16_t>(std::nearbyint(std::clamp(32767.0f * x, -32768.0f, 32767.0f)));
}

// The samples the vector loops leave over, one at a time.
float convertTail(const float* in, int16_t* out, size_t from, size_t n, const float* w, float peak) {
    for (size_t i = from; i < n; ++i) {
        out[i] = toPcm16(in[i]);
        if (w) peak = std::max(peak, std::fabs(in[i]) * w[i]);
    }
    return peak;
}

#if KORD_X86
// cvtps2dq rounds with the current mode (nearest, ties to even); the clamp
// first keeps out-of-range samples from wrapping.
__attribute__((target("sse2"))) float convertSse2(const float* in, int16_t* out, size_t n, const float* w,
                                                  float peak) {
    const __m128 scale = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    // Clearing the sign bit of each float gives |x| without a branch.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // Two accumulators, one for each half of the eight samples taken per step.
    __m128 pa = _mm_setzero_ps(), pb = _mm_setzero_ps();
    size_t i = 0;
    // With n = 20, two steps cover 16 samples and convertTail handles the last 4.
    for (; i + 8 <= n; i += 8) {
        const __m128 xa = _mm_loadu_ps(in + i), xb = _mm_loadu_ps(in + i + 4);
        if (w) {
            pa = _mm_max_ps(pa, _mm_mul_ps(_mm_and_ps(xa, absMask), _mm_loadu_ps(w + i)));
            pb = _mm_max_ps(pb, _mm_mul_ps(_mm_and_ps(xb, absMask), _mm_loadu_ps(w + i + 4)));
        }
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(xa, scale), lo), hi);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(xb, scale), lo), hi);
        // The saturating pack cannot change a value, since every value was already clamped to the
        // int16 range.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
    // Folds eight lanes into one: the two accumulators, then upper against lower halves, then lane
    // 1 against lane 0.
    pa = _mm_max_ps(pa, pb);
    pa = _mm_max_ps(pa, _mm_movehl_ps(pa, pa));
    pa = _mm_max_ss(pa, _mm_shuffle_ps(pa, pa, 1));
    return convertTail(in, out, i, n, w, std::max(peak, _mm_cvtss_f32(pa)));
}

__attribute__((target("avx2"))) float convertAvx2(const float* in, int16_t* out, size_t n, const float* w,
                                                  float peak) {
    const __m256 scale = _mm256_set1_ps(32767.0f), lo = _mm256_set1_ps(-32768.0f),
                 hi = _mm256_set1_ps(32767.0f);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 pa = _mm256_setzero_ps(), pb = _mm256_setzero_ps();
    size_t i = 0;
    // Sixteen samples per step; with n = 20, 16 go here and 4 go to the tail.
    for (; i + 16 <= n; i += 16) {
        const __m256 xa = _mm256_loadu_ps(in + i), xb = _mm256_loadu_ps(in + i + 8);
        if (w) {
            pa = _mm256_max_ps(pa, _mm256_mul_ps(_mm256_and_ps(xa, absMask), _mm256_loadu_ps(w + i)));
            pb = _mm256_max_ps(pb, _mm256_mul_ps(_mm256_and_ps(xb, absMask), _mm256_loadu_ps(w + i + 8)));
        }
        const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(xa, scale), lo), hi);
        const __m256 b = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(xb, scale), lo), hi);
        // The pack works within 128-bit lanes (a0-3 b0-3 a4-7 b4-7): put the
        // quarters back in order.
        const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
        // 0xD8 takes 64-bit quarters 0, 2, 1, 3, which turns a0-3 b0-3 a4-7 b4-7 into a0-7 b0-7.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    pa = _mm256_max_ps(pa, pb);
    __m128 q = _mm_max_ps(_mm256_castps256_ps128(pa), _mm256_extractf128_ps(pa, 1));
    q = _mm_max_ps(q, _mm_movehl_ps(q, q));
    q = _mm_max_ss(q, _mm_shuffle_ps(q, q, 1));
    return convertTail(in, out, i, n, w, std::max(peak, _mm_cvtss_f32(q)));
}
#endif

}  // namespace

Isa bestIsa() {
#if KORD_X86
    // The processor check runs once, on the first call; the static is initialised safely even with
    // concurrent first calls.
    static const Isa best = __builtin_cpu_supports("avx2") ? Isa::Avx2 : Isa::Sse2;
    return best;
#else
    return Isa::Portable;
#endif
}

float convert(Isa isa, const float* in, int16_t* out, size_t n, const float* w, float follower) {
    // The starting peak is the previous follower decayed over the whole period (w[n] = decay^n);
    // with no weights it stays 0 and 0 is returned.
    const float peak = w ? follower * w[n] : 0.0f;
#if KORD_X86
    // An AVX2 request on a processor without AVX2 falls through to SSE2 instead.
    if (isa == Isa::Avx2 && bestIsa() == Isa::Avx2) return convertAvx2(in, out, n, w, peak);
    if (isa != Isa::Portable) return convertSse2(in, out, n, w, peak);
#endif
    (void)isa;
    return convertTail(in, out, 0, n, w, peak);
}

}  // namespace pcmdetail

void floatToPcm16(const float* in, int16_t* out, size_t n) {
    // No weights are passed, so no peak is computed and the returned 0 is ignored.
    pcmdetail::convert(pcmdetail::bestIsa(), in, out, n, nullptr, 0.0f);
}

// frames + 1 weights: one per frame and one more for the carried follower.
PeakFollower::PeakFollower(size_t frames, float decay) : weights_(frames + 1) {
    // Chosen here, off the driver's thread, so that the first period does not
    // pay for the choice.
    pcmdetail::bestIsa();
    // In double, then rounded once: each weight is as close to decay^k as a
    // float gets.
    double w = 1.0;
    // Filled from the last frame back: with frames = 3 and decay 0.999, the weights are 0.998001,
    // 0.999 and 1, and w ends at 0.997002999.
    for (size_t i = frames; i-- > 0;) {
        weights_[i] = static_cast<float>(w);
        w *= decay;
    }
    // The final product, decay^frames, scales the follower carried in from the period before.
    weights_[frames] = static_cast<float>(w);
}

float PeakFollower::convert(const float* in, int16_t* out, float follower) const {
    // Reads frames() samples from in and writes as many to out; both buffers must be at least that
    // long.
    return pcmdetail::convert(pcmdetail::bestIsa(), in, out, frames(), weights_.data(), follower);
}

}  // namespace kord
