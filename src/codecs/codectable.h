#pragma once
// The codecs the codec manager offers, one table line each, and the rules
// that turn (rate, channels, sample size) into the "fmt " bytes other WAV
// readers expect for each family of tags, and check such bytes on the way in.
//
// Adding a codec whose format family exists is one line in kCodecTable; a new
// family also needs its case in codectable.cpp. Lines of the same driver
// follow each other; drivers are reported in table order.
//
// Threads: everything here is constant or computed once; any thread.
#include <cstdint>
#include <span>

#include "codecs/codecs.h"

namespace kord::codecs {

// How the format bytes of a family of tags are built.
enum class FmtLayout {
    Pcm,       // 16-byte PCMWAVEFORMAT, 8 or 16 bits
    G711,      // WAVEFORMATEX, 8 bits, cbSize 0
    ImaAdpcm,  // WAVEFORMATEX + samples per block, 4 bits
    MsAdpcm,   // WAVEFORMATEX + samples per block + 7 coefficient pairs, 4 bits
    Gsm610,    // WAVEFORMATEX + samples per block (320), blocks of 65 bytes
};

struct CodecInfo {
    const char* driver;      // short name of the driver that offers the tag
    const char* driverLong;  // its long name
    uint16_t tag;
    const char* tagName;
    const char* encoder;  // libavcodec encoder; null: PCM, converted by libswresample alone
    FmtLayout layout;
    uint32_t fixedRate;  // 0: any rate; else the only rate the codec takes
    uint16_t maxChannels;
};

inline constexpr CodecInfo kCodecTable[] = {
    {"PCM", "PCM converter (libswresample)", WAVE_FORMAT_PCM, "PCM", nullptr, FmtLayout::Pcm, 0, 2},
    {"G.711", "CCITT G.711 A-law and u-law codec (libavcodec)", WAVE_FORMAT_ALAW, "CCITT A-Law", "pcm_alaw",
     FmtLayout::G711, 0, 2},
    {"G.711", "CCITT G.711 A-law and u-law codec (libavcodec)", WAVE_FORMAT_MULAW, "CCITT u-Law", "pcm_mulaw",
     FmtLayout::G711, 0, 2},
    {"IMA ADPCM", "IMA ADPCM codec (libavcodec)", WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM", "adpcm_ima_wav",
     FmtLayout::ImaAdpcm, 0, 2},
    {"MS ADPCM", "MS ADPCM codec (libavcodec)", WAVE_FORMAT_ADPCM, "MS ADPCM", "adpcm_ms", FmtLayout::MsAdpcm,
     0, 2},
    {"GSM 6.10", "GSM 6.10 codec (libgsm)", WAVE_FORMAT_GSM610, "GSM 6.10", "libgsm_ms", FmtLayout::Gsm610,
     8000, 1},
};

// Bytes of a format description of the family (the size of its "fmt " chunk).
constexpr uint32_t formatSize(FmtLayout layout) {
    switch (layout) {
        case FmtLayout::Pcm:
            return 16;
        case FmtLayout::G711:
            return 18;
        case FmtLayout::ImaAdpcm:
        case FmtLayout::Gsm610:
            return 20;
        case FmtLayout::MsAdpcm:
            return 18 + 4 + 4 * 7;
    }
    return 0;
}

// Every format must fit the stored format record.
static_assert([] {
    for (const CodecInfo& c : kCodecTable)
        if (formatSize(c.layout) > kMaxStoredFormat) return false;
    return true;
}());
// Sample sizes (wBitsPerSample) the family offers.
std::span<const uint16_t> sampleSizes(FmtLayout layout);

// Rates a format may have, whatever the codec: the resampler's sane range.
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;

// The table line of a tag whose encoder this build of libavcodec has; null
// when no installed codec offers the tag.
const CodecInfo* findCodec(uint16_t tag);
bool codecAvailable(const CodecInfo& codec);

// A checked format.
struct FormatInfo {
    const CodecInfo* codec = nullptr;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    uint16_t blockAlign = 0;
    uint32_t samplesPerBlock = 1;  // frames in one coded block (1 for PCM and G.711)
};

// Builds the canonical format of the codec into `out`; returns its size, or 0
// when `out` is too small or the codec does not take these parameters.
size_t buildFormat(const CodecInfo& codec, uint32_t rate, uint16_t channels, uint16_t bits,
                   std::span<uint8_t> out);
// Reads and checks format bytes: a tag some installed codec offers, with
// parameters that codec takes and consistent codec bytes.
Result parseFormat(std::span<const uint8_t> bytes, FormatInfo& out);

}  // namespace kord::codecs
