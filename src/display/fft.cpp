/*
 * Precomputes bit-reversal indices and twiddle factors for one size, then runs a radix-2
 * decimation-in-frequency FFT in place. forward leaves bit-reversed output unless asked to
 * reorder. inverse conjugates the twiddles, and since that pass still ends in bit-reversed order
 * it always permutes afterwards, after first bringing internal-order input back to natural order.
 */
#include "display/fft.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace kord {

Fft::Fft(int n) : n_(n) {
    // n & (n - 1) clears the lowest set bit, so it is zero only for powers of two.
    if (n < 2 || n > 8192 || (n & (n - 1)) != 0)
        throw std::invalid_argument("FFT size must be a power of two, 2..8192");
    int bits = 0;
    while ((1 << bits) < n) ++bits;
    perm_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b)) r |= 1 << (bits - 1 - b);
        perm_[static_cast<size_t>(i)] = r;
    }
    twiddle_.resize(static_cast<size_t>(n / 2));
    for (int k = 0; k < n / 2; ++k) {
        const double a = -2.0 * M_PI * k / n;
        twiddle_[static_cast<size_t>(k)] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
}

// Decimation in frequency: natural order in, bit-reversed order out.
void Fft::transform(float* data, bool inverse) const {
    auto* x = reinterpret_cast<std::complex<float>*>(data);
    for (int len = n_; len >= 2; len >>= 1) {
        const int half = len / 2;
        // A stage of length len uses every (n/len)-th twiddle, so the one n/2 table serves all
        // stages.
        const int step = n_ / len;
        for (int start = 0; start < n_; start += len) {
            for (int k = 0; k < half; ++k) {
                std::complex<float> w = twiddle_[static_cast<size_t>(k * step)];
                if (inverse) w = std::conj(w);
                const std::complex<float> a = x[start + k], b = x[start + k + half];
                x[start + k] = a + b;
                x[start + k + half] = (a - b) * w;
            }
        }
    }
}

// Bit reversal is its own inverse: the same swaps go either way.
void Fft::permute(float* data) const {
    auto* x = reinterpret_cast<std::complex<float>*>(data);
    for (int i = 0; i < n_; ++i) {
        const int j = perm_[static_cast<size_t>(i)];
        // Swapping only when i < j does each pair once; swapping on both visits would undo it.
        if (i < j) std::swap(x[i], x[j]);
    }
}

void Fft::forward(float* data, bool reorder) const {
    transform(data, false);
    if (reorder) permute(data);
}

void Fft::inverse(float* data, bool scale, bool inputInternal) const {
    if (scale)
        for (int i = 0; i < 2 * n_; ++i) data[i] /= static_cast<float>(n_);
    // The transform wants natural order in; internal-order input is brought
    // back first.
    if (inputInternal) permute(data);
    transform(data, true);
    permute(data);
}

}  // namespace kord
