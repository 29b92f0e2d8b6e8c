// The project's FFT against a direct DFT, in every size the family offers,
// and the inverse bringing the input back.
#include "display/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <vector>

namespace kord {
namespace {

std::vector<std::complex<double>> dft(const std::vector<float>& x) {
    const size_t n = x.size() / 2;
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
        for (size_t t = 0; t < n; ++t)
            out[k] += std::complex<double>(x[2 * t], x[2 * t + 1]) *
                      std::polar(1.0, -2 * M_PI * double(k * t) / double(n));
    return out;
}

TEST(Fft, ForwardMatchesADirectDftInEverySize) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int n = 2; n <= 8192; n *= 2) {
        Fft fft(n);
        std::vector<float> x(2 * static_cast<size_t>(n));
        for (float& v : x) v = u(rng);
        // The direct DFT of the largest sizes takes long: check every bin up
        // to 1024, a spread of bins above.
        const std::vector<std::complex<double>> want =
            n <= 1024 ? dft(x) : std::vector<std::complex<double>>{};
        std::vector<float> raw = x, ordered = x;
        fft.forward(raw.data(), false);
        fft.forward(ordered.data(), true);
        const double tol = 1e-4 * n;
        for (int k = 0; k < n; k += n <= 1024 ? 1 : 97) {
            std::complex<double> w;
            if (n <= 1024) {
                w = want[static_cast<size_t>(k)];
            } else {
                for (int t = 0; t < n; ++t)
                    w += std::complex<double>(x[2 * t], x[2 * t + 1]) *
                         std::polar(1.0, -2 * M_PI * double(k) * t / n);
            }
            const auto at = static_cast<size_t>(fft.permutation(k));
            EXPECT_NEAR(raw[2 * at], w.real(), tol) << n << " bin " << k;
            EXPECT_NEAR(raw[2 * at + 1], w.imag(), tol) << n << " bin " << k;
            EXPECT_NEAR(ordered[2 * static_cast<size_t>(k)], w.real(), tol) << n << " bin " << k;
            EXPECT_NEAR(ordered[2 * static_cast<size_t>(k) + 1], w.imag(), tol) << n << " bin " << k;
        }
        // Inverse, scaled, from either order gives the input back.
        for (bool internal : {false, true}) {
            std::vector<float> y = internal ? raw : ordered;
            fft.inverse(y.data(), true, internal);
            for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-5 * n) << n << " at " << i;
        }
    }
}

TEST(Fft, SizesOutsideTheFamilyAreRefused) {
    for (int n : {0, 1, 3, 100, 16384}) EXPECT_THROW(Fft{n}, std::invalid_argument) << n;
}

}  // namespace
}  // namespace kord
