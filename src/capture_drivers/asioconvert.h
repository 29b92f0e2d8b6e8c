#pragma once
// Sample conversion: from every sample type of the driver interface to
// 32-bit floats or 64-bit doubles at full scale 1.0 and back, picked by sample type
// code, and the clipping routines of the host's PreventClipping setting.
//
// All routines are pure functions of their arguments: any thread, wait-free, no
// allocation. Input routines read exactly width x n bytes of the driver buffer and
// never write it; output routines write exactly width x n bytes.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "capture_drivers/driverapi.h"

namespace kord {

// The exceptions of the host layer carry fixed texts that callers show as they are.
class EAsioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using TInConvertFloat = void (*)(const void* source, float* target, int samples);
using TInConvertDouble = void (*)(const void* source, double* target, int samples);
using TOutConvertFloat = void (*)(const float* source, void* target, int samples);
using TOutConvertDouble = void (*)(const double* source, void* target, int samples);

// A converter pair: the float and the double form of one direction.
struct TInConverter {
    TInConvertFloat ic32 = nullptr;
    TInConvertDouble ic64 = nullptr;
};
struct TOutConverter {
    TOutConvertFloat oc32 = nullptr;
    TOutConvertDouble oc64 = nullptr;
};

// The 18 sample type codes, ascending.
constexpr std::array<int32_t, 18> kAsioSampleTypes = {0,  1,  2,  3,  4,  8,  9,  10, 11,
                                                      16, 17, 18, 19, 20, 24, 25, 26, 27};

bool isKnownSampleType(int32_t type);
// The converter pairs by sample type code; a code outside the table raises
// EAsioError("Converter type unknown").
const TInConverter& inputConverter(int32_t type);
const TOutConverter& outputConverter(int32_t type);

// Bytes of one sample: 2 for codes 0 and 16, 3 for 1 and 17, 8 for 4 and 20,
// 4 for every other code.
int sampleTypeWidth(int32_t type);

// "Int16LSB", "Float32MSB", ... (the sample type names); "" when unknown.
std::string sampleTypeName(int32_t type);
// Accepts a name of sampleTypeName (any letter case, an optional "ASIOST" prefix)
// or a decimal code; -1 when neither.
int32_t sampleTypeFromName(const std::string& name);

// Scale constants: full-scale values 2^(n-1) - 1 and their reciprocals.
constexpr double kFullScale16 = 32767.0;
constexpr double kFullScale18 = 131071.0;
constexpr double kFullScale20 = 524287.0;
constexpr double kFullScale24 = 8388607.0;
constexpr double kFullScale32 = 2147483647.0;
constexpr float kInScale16 = static_cast<float>(1.0 / 32767.0);  // held as a 32-bit float
constexpr double kInScale18 = 1.0 / 131071.0;
constexpr double kInScale20 = 1.0 / 524287.0;
constexpr double kInScale24 = 1.0 / 8388607.0;
constexpr double kInScale32 = 1.0 / 2147483647.0;

// Clipping: digital limits every magnitude to 1.0 keeping the sign; analog is a
// soft limiter (the input clamped to +-3, then x(27 + x^2) / (27 + 9x^2), which
// reaches exactly +-1 at +-3 and has slope 1 at 0).
struct TClipPrevent {
    void (*cp32)(float* buffer, int samples) = nullptr;
    void (*cp64)(double* buffer, int samples) = nullptr;
};
void clipDigital(float* buffer, int samples);
void clipDigital(double* buffer, int samples);
void clipAnalog(float* buffer, int samples);
void clipAnalog(double* buffer, int samples);
TClipPrevent digitalClipping();
TClipPrevent analogClipping();

}  // namespace kord
