#pragma once
// An in-place complex FFT on interleaved single-precision (re, im) pairs, for
// every power-of-two size from 2 to 8192. The forward transform is not scaled
// and leaves its output in bit-reversed ("internal") order unless reordering
// is asked for; permutation() maps a natural bin index to its place in that
// order. The inverse takes natural-order input (or internal order when told
// so), optionally scaled by 1/n.
//
// Threads: a table for a size is built once, under a lock; transforms may
// then run on any thread.
#include <complex>
#include <cstdint>
#include <vector>

namespace kord {

class Fft {
public:
    // `n` must be a power of two from 2 to 8192 (std::invalid_argument
    // otherwise).
    explicit Fft(int n);
    int size() const { return n_; }

    void forward(float* data, bool reorder) const;
    // `inputInternal`: the input is in internal order already (a forward
    // transform's raw output).
    void inverse(float* data, bool scale, bool inputInternal) const;
    // Where natural bin i lies in internal order.
    int permutation(int i) const { return perm_[static_cast<size_t>(i)]; }

private:
    void transform(float* data, bool inverse) const;
    void permute(float* data) const;
    int n_;
    std::vector<int> perm_;
    std::vector<std::complex<float>> twiddle_;  // e^{-2 pi i k / n}, k < n/2
};

}  // namespace kord
