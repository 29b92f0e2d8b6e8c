#pragma once
// Wave format records exactly as stored in "format.dat", descriptors and WAV
// "fmt " chunks: little-endian, byte-packed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kord {

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

// A wave format header followed by up to 513 bytes of codec data.
struct fWaveFormat {
    WAVEFORMATEX fx;
    uint8_t ext[513];
};
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(fWaveFormat) == 531);
static_assert(offsetof(fWaveFormat, ext) == 18);

// Tag 1, the given channels and bits, block align = channels x bits/8, average
// bytes = rate x block align, no extra bytes; the codec data is zeroed.
void pcmformat(int rate, int channels, int bits, fWaveFormat& out);
WAVEFORMATEX pcmformat(int rate, int channels, int bits);

// Why a stored output format cannot be recorded in ("" when it can): no
// channels or more than two, no rate, a format tag no codec here writes, or a
// sample size that tag does not have.
std::string formatProblem(const WAVEFORMATEX& fx);

}  // namespace kord
