#include "platform/waveformat.h"

#include <cstring>

namespace kord {

WAVEFORMATEX pcmformat(int rate, int channels, int bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    f.nBlockAlign = static_cast<uint16_t>(channels * (bits / 8));
    f.nAvgBytesPerSec = static_cast<uint32_t>(rate) * f.nBlockAlign;
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.cbSize = 0;
    return f;
}

void pcmformat(int rate, int channels, int bits, fWaveFormat& out) {
    std::memset(&out, 0, sizeof out);
    out.fx = pcmformat(rate, channels, bits);
}

}  // namespace kord
