/*
 * Converts samples between the driver's formats and the host's float or double buffers, and limits
 * float and double buffers. A table built once on first use maps each known type code to a pair of
 * input converters, a pair of output converters, a byte width and a name; the public lookups go
 * through it, and unknown codes throw EAsioError. Integer formats are read byte by byte into a
 * signed value and multiplied by a per-width factor. They are written back by scaling, rounding
 * and keeping the low bytes. Float formats are reinterpreted bit for bit, with the byte order
 * chosen at compile time.
 */
#include "capture_drivers/asioconvert.h"

#include <cctype>
#include <cmath>
#include <bit>
#include <cstring>
#include <type_traits>

namespace kord {
namespace {

// ---- reading one sample as an integer or a floating value ----------------------

inline int32_t rdI16LE(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0] | (p[1] << 8))); }
// This is rdI16LE with the bytes swapped. The cast through int16_t sign-extends, so bytes FF FE
// read as -2.
inline int32_t rdI16BE(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[1] | (p[0] << 8))); }
inline uint32_t rdU32LE(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t rdU32BE(const uint8_t* p) {
    return uint32_t(p[3]) | (uint32_t(p[2]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[0]) << 24);
}
// Reinterpreting the unsigned value as int32_t gives the two's complement reading.
inline int32_t rdI32LE(const uint8_t* p) { return static_cast<int32_t>(rdU32LE(p)); }
inline int32_t rdI32BE(const uint8_t* p) { return static_cast<int32_t>(rdU32BE(p)); }
// Int24LSB: the three bytes in the upper 24 bits of a 32-bit value (value x 256).
inline int32_t rdI24LEx256(const uint8_t* p) {
    // Bytes 01 00 00 give 256. The sign lands in bit 31 directly, so no extension is needed.
    return static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
}
// Int24MSB: a signed 24-bit value, most significant byte first.
inline int32_t rdI24BE(const uint8_t* p) {
    // The arithmetic right shift by 8 sign-extends: bytes FF FF FF first form 0xFFFFFF00, which is
    // -256, and then become -1.
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8)) >> 8;
}

// The writers keep only the low 16, 24 or 32 bits of v and place them in the stated byte order.
inline void wrU16LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void wrU16BE(uint8_t* p, uint32_t v) {
    p[1] = uint8_t(v);
    p[0] = uint8_t(v >> 8);
}
inline void wrU24LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}
inline void wrU24BE(uint8_t* p, uint32_t v) {
    p[2] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[0] = uint8_t(v >> 16);
}
inline void wrU32LE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void wrU32BE(uint8_t* p, uint32_t v) {
    p[3] = uint8_t(v);
    p[2] = uint8_t(v >> 8);
    p[1] = uint8_t(v >> 16);
    p[0] = uint8_t(v >> 24);
}

// Factors as the Part holds them: the 16-bit input factor as a float, the others
// as doubles; the products are formed in extended precision.
const long double kF16 = static_cast<long double>(kInScale16);
const long double kF18 = static_cast<long double>(kInScale18);
const long double kF20 = static_cast<long double>(kInScale20);
const long double kF24 = static_cast<long double>(kInScale24);
const long double kF32 = static_cast<long double>(kInScale32);
const long double kS16 = kFullScale16, kS18 = kFullScale18, kS20 = kFullScale20, kS24 = kFullScale24,
                  kS32 = kFullScale32;

// Integer input: value x factor, stored as T.
template <int W, int32_t (*Rd)(const uint8_t*), const long double* F, class T>
void inInt(const void* src, T* dst, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    const long double f = *F;
    // Each sample is read from W bytes and widened to long double before the factor is applied, so
    // the product is not rounded to T early.
    for (int i = 0; i < n; ++i, p += W) dst[i] = static_cast<T>(static_cast<long double>(Rd(p)) * f);
}

// Integer output: x x scale rounded to nearest, ties to even (the default rounding
// mode), low bits written; no saturation.
template <void (*Wr)(uint8_t*, uint32_t), int W, const long double* S, class T>
void outInt(const T* src, void* dst, int n) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    const long double s = *S;
    for (int i = 0; i < n; ++i, p += W) {
        // The long long result becomes uint32_t modulo 2^32, and Wr keeps only W bytes of it.
        long long v = std::llrint(static_cast<long double>(src[i]) * s);
        Wr(p, static_cast<uint32_t>(static_cast<unsigned long long>(v)));
    }
}

template <bool BE, class T>
void inF32(const void* src, T* dst, int n) {
    // The common case (a float driver on a little-endian machine) is a copy.
    if constexpr (!BE && std::is_same_v<T, float> && std::endian::native == std::endian::little) {
        // An n of 0 or less copies nothing.
        if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    // The other cases assemble the four bytes in the stated order and move the bits into a float
    // through memcpy.
    const uint8_t* p = static_cast<const uint8_t*>(src);
    for (int i = 0; i < n; ++i, p += 4) {
        uint32_t u = BE ? rdU32BE(p) : rdU32LE(p);
        float f;
        std::memcpy(&f, &u, 4);
        dst[i] = static_cast<T>(f);
    }
}

template <bool BE, class T>
void inF64(const void* src, T* dst, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(src);
    for (int i = 0; i < n; ++i, p += 8) {
        uint64_t u;
        if (BE) {
            // For big-endian the first four bytes are the high word; for little-endian the high
            // word comes from p + 4.
            u = (uint64_t(rdU32BE(p)) << 32) | rdU32BE(p + 4);
        } else {
            u = (uint64_t(rdU32LE(p + 4)) << 32) | rdU32LE(p);
        }
        double d;
        std::memcpy(&d, &u, 8);
        dst[i] = static_cast<T>(d);
    }
}

template <bool BE, class T>
void outF32(const T* src, void* dst, int n) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    for (int i = 0; i < n; ++i, p += 4) {
        // A double sample is narrowed to float before its bits are written.
        float f = static_cast<float>(src[i]);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        if (BE)
            wrU32BE(p, u);
        else
            wrU32LE(p, u);
    }
}

template <bool BE, class T>
void outF64(const T* src, void* dst, int n) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    for (int i = 0; i < n; ++i, p += 8) {
        double d = static_cast<double>(src[i]);
        uint64_t u;
        std::memcpy(&u, &d, 8);
        // The 64 bits are written as two 32-bit halves, high half first for big-endian and low
        // half first for little-endian.
        if (BE) {
            wrU32BE(p, uint32_t(u >> 32));
            wrU32BE(p + 4, uint32_t(u));
        } else {
            wrU32LE(p, uint32_t(u));
            wrU32LE(p + 4, uint32_t(u >> 32));
        }
    }
}

// One table slot; valid stays false for codes that have no converter.
struct Entry {
    bool valid = false;
    TInConverter in;
    TOutConverter out;
    int width = 4;
    const char* name = "";
};

template <int W, int32_t (*Rd)(const uint8_t*), const long double* F, void (*Wr)(uint8_t*, uint32_t),
          const long double* S>
Entry intEntry(const char* name) {
    Entry e;
    e.valid = true;
    e.in = {&inInt<W, Rd, F, float>, &inInt<W, Rd, F, double>};
    e.out = {&outInt<Wr, W, S, float>, &outInt<Wr, W, S, double>};
    // The width is the same W that the converters step by.
    e.width = W;
    e.name = name;
    return e;
}

struct Table {
    // The 28 slots cover codes 0 to 27; slots 5-7, 12-15 and 21-23 stay invalid.
    std::array<Entry, 28> e;
    Table() {
        e[0] = intEntry<2, rdI16BE, &kF16, wrU16BE, &kS16>("Int16MSB");
        e[1] = intEntry<3, rdI24BE, &kF24, wrU24BE, &kS24>("Int24MSB");
        e[2] = intEntry<4, rdI32BE, &kF32, wrU32BE, &kS32>("Int32MSB");
        e[3] = {true,
                {&inF32<true, float>, &inF32<true, double>},
                {&outF32<true, float>, &outF32<true, double>},
                4,
                "Float32MSB"};
        e[4] = {true,
                {&inF64<true, float>, &inF64<true, double>},
                {&outF64<true, float>, &outF64<true, double>},
                8,
                "Float64MSB"};
        // The 32-bit container formats with fewer significant bits use the 32-bit reader and
        // writer with the narrower width's factors, e.g. Int32MSB16 scales by kF16 and kS16.
        e[8] = intEntry<4, rdI32BE, &kF16, wrU32BE, &kS16>("Int32MSB16");
        e[9] = intEntry<4, rdI32BE, &kF18, wrU32BE, &kS18>("Int32MSB18");
        e[10] = intEntry<4, rdI32BE, &kF20, wrU32BE, &kS20>("Int32MSB20");
        e[11] = intEntry<4, rdI32BE, &kF24, wrU32BE, &kS24>("Int32MSB24");
        e[16] = intEntry<2, rdI16LE, &kF16, wrU16LE, &kS16>("Int16LSB");
        // Int24LSB is read as the value times 256, so it pairs with the 32-bit input factor. Its
        // writer stores three bytes and so takes the 24-bit scale.
        e[17] = intEntry<3, rdI24LEx256, &kF32, wrU24LE, &kS24>("Int24LSB");
        e[18] = intEntry<4, rdI32LE, &kF32, wrU32LE, &kS32>("Int32LSB");
        e[19] = {true,
                 {&inF32<false, float>, &inF32<false, double>},
                 {&outF32<false, float>, &outF32<false, double>},
                 4,
                 "Float32LSB"};
        e[20] = {true,
                 {&inF64<false, float>, &inF64<false, double>},
                 {&outF64<false, float>, &outF64<false, double>},
                 8,
                 "Float64LSB"};
        e[24] = intEntry<4, rdI32LE, &kF16, wrU32LE, &kS16>("Int32LSB16");
        e[25] = intEntry<4, rdI32LE, &kF18, wrU32LE, &kS18>("Int32LSB18");
        e[26] = intEntry<4, rdI32LE, &kF20, wrU32LE, &kS20>("Int32LSB20");
        e[27] = intEntry<4, rdI32LE, &kF24, wrU32LE, &kS24>("Int32LSB24");
    }
};

const Table& table() {
    // Built once on first use; a function-local static is initialised thread-safely.
    static const Table t;
    return t;
}

const Entry& entry(int32_t type) {
    // Unknown codes throw here, so inputConverter and outputConverter never return an invalid
    // slot.
    if (!isKnownSampleType(type)) throw EAsioError("Converter type unknown");
    return table().e[static_cast<size_t>(type)];
}

}  // namespace

bool isKnownSampleType(int32_t type) {
    return type >= 0 && type < 28 && table().e[static_cast<size_t>(type)].valid;
}

const TInConverter& inputConverter(int32_t type) { return entry(type).in; }
const TOutConverter& outputConverter(int32_t type) { return entry(type).out; }

// Answers by code alone: any code not listed, known or not, gets 4.
int sampleTypeWidth(int32_t type) {
    switch (type) {
        case 0:
        case 16:
            return 2;
        case 1:
        case 17:
            return 3;
        case 4:
        case 20:
            return 8;
        default:
            return 4;
    }
}

// Unknown codes give an empty name instead of throwing.
std::string sampleTypeName(int32_t type) { return isKnownSampleType(type) ? entry(type).name : ""; }

int32_t sampleTypeFromName(const std::string& name) {
    std::string s;
    for (char c : name)
        if (!std::isspace(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Spaces are dropped and case folded, then a leading asiost is removed, so "ASIOST Float32
    // LSB" becomes float32lsb.
    if (s.rfind("asiost", 0) == 0) s = s.substr(6);
    if (s.empty()) return -1;
    bool digits = true;
    for (char c : s) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
        // At most three digits are accepted, so stoi cannot overflow. "19" gives 19 if that slot
        // is valid, while "0019" gives -1.
        if (s.size() > 3) return -1;
        int v = std::stoi(s);
        return isKnownSampleType(v) ? v : -1;
    }
    // Otherwise the text must equal one type's lowercased name.
    for (int32_t t : kAsioSampleTypes) {
        std::string n = sampleTypeName(t);
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == s) return t;
    }
    return -1;
}

void clipDigital(float* buffer, int samples) {
    // Compare the magnitude bits with those of 1.0 and keep the sign.
    constexpr uint32_t kOne = 0x3F800000u;
    for (int i = 0; i < samples; ++i) {
        uint32_t u;
        std::memcpy(&u, &buffer[i], 4);
        // The magnitude is compared on the bit pattern with the sign masked off. So 1.5 becomes
        // 1.0 and -2 becomes -1.0, and infinities and NaN patterns also exceed the bound and
        // become ±1.
        if ((u & 0x7FFFFFFFu) > kOne) {
            u = (u & 0x80000000u) | kOne;
            std::memcpy(&buffer[i], &u, 4);
        }
    }
}

void clipDigital(double* buffer, int samples) {
    for (int i = 0; i < samples; ++i) {
        double x = buffer[i];
        // A branch-free clamp to [-1, 1]: x = 2 gives 0.5 x (3 - 1) = 1, x = 0.5 gives 0.5 x (1.5
        // - 0.5) = 0.5, and x = -2 gives -1.
        buffer[i] = 0.5 * (std::fabs(x + 1.0) - std::fabs(x - 1.0));
    }
}

namespace {
template <class T>
inline T softLimit(T x) {
    // Input is clamped to ±3, where the curve reaches ±1: 3 x 36 / 108 = 1. Near zero it follows
    // x, and x = 1 gives 28 / 36, about 0.78.
    if (x > T(3)) x = T(3);
    if (x < T(-3)) x = T(-3);
    T x2 = x * x;
    return x * (T(27) + x2) / (T(27) + T(9) * x2);
}
}  // namespace

void clipAnalog(float* buffer, int samples) {
    for (int i = 0; i < samples; ++i) buffer[i] = softLimit(buffer[i]);
}

void clipAnalog(double* buffer, int samples) {
    for (int i = 0; i < samples; ++i) buffer[i] = softLimit(buffer[i]);
}

TClipPrevent digitalClipping() {
    TClipPrevent c;
    // The casts pick the float and double overloads of the same name.
    c.cp32 = static_cast<void (*)(float*, int)>(&clipDigital);
    c.cp64 = static_cast<void (*)(double*, int)>(&clipDigital);
    return c;
}

TClipPrevent analogClipping() {
    TClipPrevent c;
    // As in digitalClipping, the casts select each overload, here of the soft curve.
    c.cp32 = static_cast<void (*)(float*, int)>(&clipAnalog);
    c.cp64 = static_cast<void (*)(double*, int)>(&clipAnalog);
    return c;
}

}  // namespace kord
