// Sample conversion: the conversion table by sample type, the widths, the scale constants,
// rounding, 24-bit packing, big-endian types, the unknown-type error and clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "capture_drivers/asioconvert.h"

using namespace kord;

namespace {

// One row per sample type: its code, name, byte width, byte order, whether it is floating point,
// and full scale. fullScale is the output multiplier and, in intSamples, the largest positive
// integer value; it is 1 for the float types.
struct TypeInfo {
    int32_t code;
    const char* name;
    int width;
    bool bigEndian;
    bool isFloat;
    long double fullScale;  // output factor; input factor is its reciprocal (see inFactor)
};

// The eighteen codes the width test expects; every MSB row has an LSB twin whose code is 16 higher
// with the same width and scale. The Int32MSBnn/LSBnn rows sit in a 4-byte container but scale to
// 2^(nn-1)-1. Codes absent here, such as 5–7, 12–15 and 21–23, serve as unknown types.
const TypeInfo kTypes[] = {
    {0, "Int16MSB", 2, true, false, 32767},      {1, "Int24MSB", 3, true, false, 8388607},
    {2, "Int32MSB", 4, true, false, 2147483647}, {3, "Float32MSB", 4, true, true, 1},
    {4, "Float64MSB", 8, true, true, 1},         {8, "Int32MSB16", 4, true, false, 32767},
    {9, "Int32MSB18", 4, true, false, 131071},   {10, "Int32MSB20", 4, true, false, 524287},
    {11, "Int32MSB24", 4, true, false, 8388607}, {16, "Int16LSB", 2, false, false, 32767},
    {17, "Int24LSB", 3, false, false, 8388607},  {18, "Int32LSB", 4, false, false, 2147483647},
    {19, "Float32LSB", 4, false, true, 1},       {20, "Float64LSB", 8, false, true, 1},
    {24, "Int32LSB16", 4, false, false, 32767},  {25, "Int32LSB18", 4, false, false, 131071},
    {26, "Int32LSB20", 4, false, false, 524287}, {27, "Int32LSB24", 4, false, false, 8388607},
};

// Writes the low `width` bytes of v in the type's byte order.
void put(std::vector<uint8_t>& b, uint64_t v, int width, bool be) {
    // Bytes come out least significant first, so a negative value cast to uint64_t yields its
    // two's complement in the low bytes; for example, -1 at width 3 gives FF FF FF.
    for (int i = 0; i < width; ++i) {
        uint8_t byte = static_cast<uint8_t>(v >> (8 * i));
        b.push_back(byte);
    }
    // Only the bytes just appended are reversed, so earlier samples keep their order; 0x7FFF at
    // width 2 becomes FF 7F and then 7F FF.
    if (be) std::reverse(b.end() - width, b.end());
}

// The driver value of an integer sample as the Part reads it, and the factor.
long double inFactor(const TypeInfo& t) {
    // These four codes are the Int16 types and the Int32xx16 pair. They use kInScale16, which
    // ScaleConstants shows is a float, so the expectation carries the float factor's rounding.
    if (t.code == 16 || t.code == 0 || t.code == 8 || t.code == 24)
        return static_cast<long double>(kInScale16);
    // Only Int24LSB (17) takes the 32-bit factor; IntegerInputTable multiplies its value by 256
    // before applying it.
    if (t.code == 17) return static_cast<long double>(kInScale32);  // value x 256 / 2147483647
    // The reciprocal is formed in double and then widened, so the expectation matches a double
    // factor rather than a long double one.
    return static_cast<long double>(1.0 / static_cast<double>(t.fullScale));
}

// Encodes a signed integer driver value of type t.
std::vector<uint8_t> encodeInt(const TypeInfo& t, const std::vector<int64_t>& values) {
    std::vector<uint8_t> b;
    // put keeps only the low width bytes, so each value is stored in the container's own width.
    for (int64_t v : values) put(b, static_cast<uint64_t>(v), t.width, t.bigEndian);
    return b;
}

// Sample values for one integer type: zero, ±1, ±full scale, half and minus a third of full scale,
// 12345 reduced below full scale, and the most negative value of the container.
std::vector<int64_t> intSamples(const TypeInfo& t) {
    int64_t fs = static_cast<int64_t>(t.fullScale);
    // Only widths 2, 3 and 4 reach here, because the float rows are skipped by the callers.
    int bits = t.width == 2 ? 16 : t.width == 3 ? 24 : 32;
    int64_t mn = -(int64_t(1) << (bits - 1));
    // Example for Int32LSB18: fs is 131071, mn is -2147483648, far beyond full scale, so the test
    // requires the whole 32-bit container to be scaled. Index 3 holds fs and index 4 holds -fs;
    // the checks after the loop read those positions.
    return {0, 1, -1, fs, -fs, fs / 2, -fs / 3, 12345 % (fs + 1), mn};
}

}  // namespace

// For each row, checks the width, the name (plain, with the ASIOST prefix, and as the decimal
// code) and that all four converter pointers are set.
TEST(AsioConvert, WidthsAndNamesOfAllEighteenTypes) {
    ASSERT_EQ(kAsioSampleTypes.size(), 18u);
    for (const auto& t : kTypes) {
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(isKnownSampleType(t.code));
        EXPECT_EQ(sampleTypeWidth(t.code), t.width);
        EXPECT_EQ(sampleTypeName(t.code), t.name);
        EXPECT_EQ(sampleTypeFromName(t.name), t.code);
        EXPECT_EQ(sampleTypeFromName(std::string("ASIOST") + t.name), t.code);
        EXPECT_EQ(sampleTypeFromName(std::to_string(t.code)), t.code);
        EXPECT_NE(inputConverter(t.code).ic32, nullptr);
        EXPECT_NE(inputConverter(t.code).ic64, nullptr);
        EXPECT_NE(outputConverter(t.code).oc32, nullptr);
        EXPECT_NE(outputConverter(t.code).oc64, nullptr);
    }
    // Code 5 is not in the table, yet it still reports width 4.
    EXPECT_EQ(sampleTypeWidth(5), 4);  // "4 for all others"
    // An unknown name, or the decimal string of an unknown code, maps to -1.
    EXPECT_EQ(sampleTypeFromName("Int12LSB"), -1);
    EXPECT_EQ(sampleTypeFromName("7"), -1);
}

TEST(AsioConvert, UnknownTypeRaises) {
    for (int32_t code : {-1, 5, 6, 7, 12, 13, 14, 15, 21, 22, 23, 28, 64}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(isKnownSampleType(code));
        // A try/catch is used rather than EXPECT_THROW so the exception text can also be checked.
        try {
            inputConverter(code);
            FAIL() << "no error";
        } catch (const EAsioError& e) {
            EXPECT_STREQ(e.what(), "Converter type unknown");
        }
        EXPECT_THROW(outputConverter(code), EAsioError);
    }
}

TEST(AsioConvert, ScaleConstants) {
    // kInScale16 is compared as a float; the other constants are compared as doubles.
    EXPECT_EQ(kInScale16, static_cast<float>(1.0 / 32767.0));
    EXPECT_EQ(kInScale18, 1.0 / 131071.0);
    EXPECT_EQ(kInScale20, 1.0 / 524287.0);
    EXPECT_EQ(kInScale24, 1.0 / 8388607.0);
    EXPECT_EQ(kInScale32, 1.0 / 2147483647.0);
}

// Every integer type, both forms: value x factor in extended precision, stored.
TEST(AsioConvert, IntegerInputTable) {
    for (const auto& t : kTypes) {
        if (t.isFloat) continue;
        SCOPED_TRACE(t.name);
        auto values = intSamples(t);
        // A single byte buffer feeds both the float and the double decoder.
        auto bytes = encodeInt(t, values);
        const int n = static_cast<int>(values.size());
        std::vector<float> f(values.size());
        std::vector<double> d(values.size());
        inputConverter(t.code).ic32(bytes.data(), f.data(), n);
        inputConverter(t.code).ic64(bytes.data(), d.data(), n);
        for (size_t i = 0; i < values.size(); ++i) {
            long double v = static_cast<long double>(values[i]);
            // Int24LSB's raw value is multiplied by 256 to match the 32-bit factor chosen in
            // inFactor.
            if (t.code == 17) v *= 256;
            // The product is formed in long double and rounded once to each output type, so the
            // converters must give that correctly rounded result.
            long double expect = v * inFactor(t);
            EXPECT_EQ(f[i], static_cast<float>(expect)) << "value " << values[i];
            EXPECT_EQ(d[i], static_cast<double>(expect)) << "value " << values[i];
        }
        // Full scale gives 1.0 and its negative -1.0 (Int24LSB: just under, since
        // it scales value x 256 by 1/2147483647); zero gives zero. The double form
        // of the 16-bit types carries the float factor's error (about 1e-9).
        EXPECT_EQ(f[0], 0.0f);
        // Int24LSB is excluded: 8388607 x 256 = 2147483392, which is 255 short of 2147483647, so
        // its full scale falls below 1.0.
        if (t.code != 17) {
            EXPECT_EQ(f[3], 1.0f);
            EXPECT_EQ(f[4], -1.0f);
        }
        // A tolerance of 2e-7 covers Int24LSB's shortfall of about 1.19e-7 (255 / 2147483647) and
        // the float-factor error of the 16-bit types.
        EXPECT_NEAR(d[3], 1.0, 2e-7);
        EXPECT_NEAR(d[4], -1.0, 2e-7);
    }
}

// Every integer type, both forms: x x scale rounded to nearest (ties to even),
// low bits written in the type's byte order, no saturation.
TEST(AsioConvert, IntegerOutputTable) {
    // The inputs stay within ±1 and include an irrational value and 0.999, so rounding rather than
    // range is what gets exercised.
    const std::vector<double> xs = {0.0, 1.0, -1.0, 0.5, -0.5, 0.25, 1e-3, -0.7071067811865476, 0.999};
    for (const auto& t : kTypes) {
        if (t.isFloat) continue;
        SCOPED_TRACE(t.name);
        // oc32 sees each input already rounded to float, which is why r32 below is built from f[i]
        // and not from xs[i].
        std::vector<float> f(xs.begin(), xs.end());
        std::vector<uint8_t> out32(xs.size() * t.width), out64(xs.size() * t.width);
        outputConverter(t.code).oc32(f.data(), out32.data(), static_cast<int>(xs.size()));
        outputConverter(t.code).oc64(xs.data(), out64.data(), static_cast<int>(xs.size()));
        std::vector<uint8_t> e32, e64;
        for (size_t i = 0; i < xs.size(); ++i) {
            // llrint rounds to nearest, ties to even, under the default mode; for example 0.5 x
            // 2147483647 = 1073741823.5 gives 1073741824.
            long long r32 = std::llrint(static_cast<long double>(f[i]) * t.fullScale);
            long long r64 = std::llrint(static_cast<long double>(xs[i]) * t.fullScale);
            put(e32, static_cast<uint64_t>(r32), t.width, t.bigEndian);
            put(e64, static_cast<uint64_t>(r64), t.width, t.bigEndian);
        }
        EXPECT_EQ(out32, e32);
        EXPECT_EQ(out64, e64);
    }
}

TEST(AsioConvert, FloatTypesTable) {
    // 3.5 lies outside ±1, which shows the float types pass values through unscaled and unclipped;
    // 1e-7 is not exact as a float.
    const std::vector<double> xs = {0.0, 1.0, -1.0, 0.5, 1e-7, -0.3, 3.5};
    for (int32_t code : {3, 4, 19, 20}) {
        SCOPED_TRACE(code);
        // The big-endian float codes, 3 and 4, are the ones below 16.
        const bool be = code < 16;
        const int w = sampleTypeWidth(code);
        std::vector<uint8_t> bytes;
        for (double x : xs) {
            uint64_t u = 0;
            // Bit patterns are copied with memcpy; a 4-byte type stores x after rounding to float.
            if (w == 4) {
                float fx = static_cast<float>(x);
                uint32_t u32;
                std::memcpy(&u32, &fx, 4);
                u = u32;
            } else {
                std::memcpy(&u, &x, 8);
            }
            put(bytes, u, w, be);
        }
        std::vector<float> f(xs.size());
        std::vector<double> d(xs.size());
        inputConverter(code).ic32(bytes.data(), f.data(), static_cast<int>(xs.size()));
        inputConverter(code).ic64(bytes.data(), d.data(), static_cast<int>(xs.size()));
        for (size_t i = 0; i < xs.size(); ++i) {
            EXPECT_EQ(f[i], static_cast<float>(xs[i]));
            // A 4-byte type stores float bits, so its double output is the float value widened.
            EXPECT_EQ(d[i], w == 4 ? static_cast<double>(static_cast<float>(xs[i])) : xs[i]);
        }
        // and back: the same bytes
        std::vector<uint8_t> back(bytes.size());
        // The writer matches the stored width, so no second rounding occurs and the bytes come
        // back identical.
        if (w == 4) {
            outputConverter(code).oc32(f.data(), back.data(), static_cast<int>(xs.size()));
        } else {
            outputConverter(code).oc64(d.data(), back.data(), static_cast<int>(xs.size()));
        }
        EXPECT_EQ(back, bytes);
    }
}

TEST(AsioConvert, EdgeCasesOfThePart) {
    float f[2];
    // 16-bit input 32767 gives 1.0 and -32768 about -1.00003.
    int16_t s16[2] = {32767, -32768};
    inputConverter(ASIOSTInt16LSB).ic32(s16, f, 2);
    EXPECT_EQ(f[0], 1.0f);
    // -32768 x (1/32767) = -1.0000305, slightly past -1.
    EXPECT_NEAR(f[1], -1.0000305f, 1e-6);
    // 24-bit LSB 0xFF 0xFF 0x7F gives 8388607 x 256 / 2147483647, just under 1.0;
    // 0x00 0x00 0x80 gives about -1.0.
    uint8_t l24[6] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
    inputConverter(ASIOSTInt24LSB).ic32(l24, f, 2);
    // The expectation is built with the same long double product that inFactor gives for code 17.
    EXPECT_EQ(f[0], static_cast<float>(8388607.0L * 256.0L * static_cast<long double>(1.0 / 2147483647.0)));
    double d[2];
    inputConverter(ASIOSTInt24LSB).ic64(l24, d, 2);
    EXPECT_LT(d[0], 1.0);
    EXPECT_GT(d[0], 0.99999);
    // 0x800000 sign-extends to -8388608; x 256 / 2147483647 ≈ -1.0000000005.
    EXPECT_NEAR(f[1], -1.0f, 1e-6);
    // 24-bit MSB 0x80 0x00 0x00 gives -8388608 / 8388607, a negative value.
    uint8_t m24[3] = {0x80, 0x00, 0x00};
    inputConverter(ASIOSTInt24MSB).ic64(m24, d, 1);
    EXPECT_LT(d[0], 0.0);
    // Big-endian 24-bit divides by 8388607, so the most negative value gives about -1.000000119.
    EXPECT_NEAR(d[0], -8388608.0 / 8388607.0, 1e-12);
    // The big-endian 16-bit full scale
    uint8_t m16[2] = {0x7F, 0xFF};
    inputConverter(ASIOSTInt16MSB).ic32(m16, f, 1);
    EXPECT_EQ(f[0], 1.0f);
    // The input routines leave the driver's buffer as it was.
    uint8_t copy[3];
    std::memcpy(copy, m24, 3);
    inputConverter(ASIOSTInt24MSB).ic32(m24, f, 1);
    EXPECT_EQ(std::memcmp(copy, m24, 3), 0);
}

// A 0xA5 fill exposes any byte that is left unwritten or nonzero; zero must encode as all-zero
// bytes in every type, the float types included.
TEST(AsioConvert, ZeroOutputWritesZeroBytesInEveryType) {
    for (const auto& t : kTypes) {
        SCOPED_TRACE(t.name);
        const int n = 5;
        std::vector<float> z(n, 0.0f);
        std::vector<double> zd(n, 0.0);
        std::vector<uint8_t> b(static_cast<size_t>(n * t.width), 0xA5);
        outputConverter(t.code).oc32(z.data(), b.data(), n);
        for (uint8_t x : b) EXPECT_EQ(x, 0);
        std::fill(b.begin(), b.end(), 0xA5);
        outputConverter(t.code).oc64(zd.data(), b.data(), n);
        for (uint8_t x : b) EXPECT_EQ(x, 0);
    }
}

// The 16 guard bytes of 0xEE after n x width must survive both writers.
TEST(AsioConvert, EveryTypeTouchesExactlyWidthTimesNBytes) {
    for (const auto& t : kTypes) {
        SCOPED_TRACE(t.name);
        const int n = 7;
        std::vector<float> x(n, 0.5f);
        std::vector<double> xd(n, -0.25);
        std::vector<uint8_t> b(static_cast<size_t>(n * t.width + 16), 0xEE);
        outputConverter(t.code).oc32(x.data(), b.data(), n);
        for (size_t i = static_cast<size_t>(n * t.width); i < b.size(); ++i) EXPECT_EQ(b[i], 0xEE) << i;
        std::fill(b.begin(), b.end(), 0xEE);
        outputConverter(t.code).oc64(xd.data(), b.data(), n);
        for (size_t i = static_cast<size_t>(n * t.width); i < b.size(); ++i) EXPECT_EQ(b[i], 0xEE) << i;
    }
    // A 3-byte type: consecutive samples follow without gaps.
    float x[2] = {1.0f, -1.0f};
    uint8_t b[6];
    outputConverter(ASIOSTInt24LSB).oc32(x, b, 2);
    // 1.0 gives 8388607 (0x7FFFFF), stored low byte first as FF FF 7F; -1.0 gives -8388607
    // (0x800001), stored as 01 00 80.
    const uint8_t le[6] = {0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80};
    EXPECT_EQ(std::memcmp(b, le, 6), 0);
    outputConverter(ASIOSTInt24MSB).oc32(x, b, 2);
    // The same two values, stored high byte first.
    const uint8_t be[6] = {0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(b, be, 6), 0);
}

TEST(AsioConvert, RoundingIsToNearestTiesToEvenWithoutSaturation) {
    // 0.5 x 32767 = 16383.5 -> 16384; -0.5 -> -16384; 1.5 x 32767 = 49150.5 -> 49150.
    float x[4] = {0.5f, -0.5f, 1.5f, 2.0f};
    int32_t out[4];
    // Int32LSB16 writes into a 4-byte container, so it can hold results beyond 16-bit full scale.
    outputConverter(ASIOSTInt32LSB16).oc32(x, out, 4);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1], -16384);
    EXPECT_EQ(out[2], 49150);
    // 2.0 x 32767 = 65534 fits the 32-bit container and is written unchanged.
    EXPECT_EQ(out[3], 65534);  // beyond full scale: not saturated
    int16_t s[1];
    // Only x[0] = 0.5 is converted: 16383.5 rounds to 16384.
    outputConverter(ASIOSTInt16LSB).oc32(x, s, 1);
    EXPECT_EQ(s[0], 16384);
    int32_t w[1];
    outputConverter(ASIOSTInt32LSB).oc32(x, w, 1);
    EXPECT_EQ(w[0], 1073741824);  // 1073741823.5 -> even
    outputConverter(ASIOSTInt32LSB24).oc32(x, w, 1);
    EXPECT_EQ(w[0], 4194304);  // 4194303.5 -> even
    outputConverter(ASIOSTInt32LSB18).oc32(x, w, 1);
    EXPECT_EQ(w[0], 65536);  // 65535.5 -> even
}

TEST(AsioConvert, RoundTripThroughEveryType) {
    std::vector<float> x;
    // 41 values from -1 to 1 in steps of 0.05.
    for (int i = -20; i <= 20; ++i) x.push_back(static_cast<float>(i) / 20.0f);
    for (const auto& t : kTypes) {
        SCOPED_TRACE(t.name);
        std::vector<uint8_t> b(x.size() * t.width);
        std::vector<float> back(x.size());
        outputConverter(t.code).oc32(x.data(), b.data(), static_cast<int>(x.size()));
        inputConverter(t.code).ic32(b.data(), back.data(), static_cast<int>(x.size()));
        // Integer types may lose one quantization step plus float slack, about 3.06e-5 for the
        // 16-bit types; float types must round-trip exactly.
        const double tol = t.isFloat ? 0.0 : 1.0 / static_cast<double>(t.fullScale) + 1e-7;
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(back[i], x[i], tol);
    }
}

TEST(AsioConvert, DigitalClipping) {
    // -0.0f compares equal to 0.0f, so the last check passes whatever the sign.
    float f[6] = {2.0f, -3.0f, 0.5f, 1.0f, -1.0f, -0.0f};
    clipDigital(f, 6);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 0.5f);
    EXPECT_EQ(f[3], 1.0f);
    EXPECT_EQ(f[4], -1.0f);
    EXPECT_EQ(f[5], 0.0f);
    double d[5] = {2.0, -3.0, 0.5, 1.0, -0.25};
    clipDigital(d, 5);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], -1.0);
    EXPECT_EQ(d[2], 0.5);
    EXPECT_EQ(d[3], 1.0);
    EXPECT_EQ(d[4], -0.25);
    // digitalClipping returns a TClipPrevent whose cp32 clamps the same way clipDigital does.
    TClipPrevent c = digitalClipping();
    float g[1] = {7.0f};
    c.cp32(g, 1);
    EXPECT_EQ(g[0], 1.0f);
}

TEST(AsioConvert, AnalogClippingIsASoftLimiter) {
    std::vector<double> d;
    // 201 values from -10 to 10 in steps of 0.1; index 100 is 0.0 and index 101 is 0.1.
    for (int i = -100; i <= 100; ++i) d.push_back(i / 10.0);
    std::vector<double> y = d;
    clipAnalog(y.data(), static_cast<int>(y.size()));
    for (size_t i = 0; i < y.size(); ++i) {
        // Every output stays within ±1 and is non-decreasing in the input.
        EXPECT_LE(std::fabs(y[i]), 1.0);
        if (i > 0) {
            EXPECT_GE(y[i], y[i - 1]);  // monotonic
        }
    }
    EXPECT_EQ(y[100], 0.0);
    EXPECT_NEAR(y[101], 0.1, 0.001);  // slope 1 near zero
    float f[2] = {3.0f, -10.0f};
    clipAnalog(f, 2);
    // Large inputs reach ±1 within float tolerance.
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1], -1.0f);
}
