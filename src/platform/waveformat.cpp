/*
 * Builds PCM format headers and checks a stored format against the formats and sample sizes listed
 * here.
 */
#include "platform/waveformat.h"

#include <cstring>

namespace kord {

WAVEFORMATEX pcmformat(int rate, int channels, int bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    // Uses integer division: 2 channels at 16 bits give 4 bytes per block, and 8000 Hz then gives
    // 32000 bytes a second.
    f.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
    f.nAvgBytesPerSec = static_cast<uint32_t>(rate) * f.nBlockAlign;
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.cbSize = 0;
    return f;
}

void pcmformat(int rate, int channels, int bits, fWaveFormat& out) {
    // Clears all 531 bytes, so the codec data stays zero behind the header.
    std::memset(&out, 0, sizeof out);
    out.fx = pcmformat(rate, channels, bits);
}

std::string formatProblem(const WAVEFORMATEX& fx) {
    if (fx.nChannels == 0 || fx.nChannels > 2) return "channels: " + std::to_string(fx.nChannels);
    if (fx.nSamplesPerSec == 0) return "sampling rate: 0";
    struct TagBits {
        uint16_t tag, bits1, bits2;
    };
    // The formats the codec layer writes and the sample sizes each one has.
    static constexpr TagBits kKnown[] = {{WAVE_FORMAT_PCM, 8, 16},  {WAVE_FORMAT_ALAW, 8, 8},
                                         {WAVE_FORMAT_MULAW, 8, 8}, {WAVE_FORMAT_IMA_ADPCM, 4, 4},
                                         {WAVE_FORMAT_ADPCM, 4, 4}, {WAVE_FORMAT_GSM610, 0, 0}};
    // The first entry with a matching tag decides the result. GSM 6.10 lists 0 and 0, so it passes
    // only with 0 bits per sample, and PCM at 24 bits gives "bits per sample: 24".
    for (const TagBits& k : kKnown)
        if (k.tag == fx.wFormatTag)
            return fx.wBitsPerSample == k.bits1 || fx.wBitsPerSample == k.bits2
                       ? ""
                       : "bits per sample: " + std::to_string(fx.wBitsPerSample);
    return "format tag: " + std::to_string(fx.wFormatTag);
}

}  // namespace kord
