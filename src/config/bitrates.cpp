#include <array>

#include "config/config.h"

namespace kord {

namespace {
constexpr std::array<int, 14> kHigh = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56, 48, 40, 32};
constexpr std::array<int, 14> kMid = {160, 144, 128, 112, 96, 80, 64, 56, 48, 40, 32, 24, 16, 8};
}  // namespace

int BitrateFromIndex(int index, int rate) {
    switch (rate) {
        case 32000:
        case 44100:
        case 48000:
            return index >= 0 && index < 14 ? kHigh[index] : 128;
        case 16000:
        case 22050:
            return index >= 0 && index < 14 ? kMid[index] : 128;
        case 8000:
        case 11025:
            // The low rates use the middle list from its third entry on.
            return index >= 0 && index < 12 ? kMid[index + 2] : 128;
        default:
            return 128;
    }
}

int BitrateFromIndex(int index) {
    const int i = cfgOptions().samplerate;
    return BitrateFromIndex(index, i >= 0 && i < static_cast<int>(ratetable.size()) ? ratetable[i] : 44100);
}

int cfgRate(const config& c) {
    return c.samplerate >= 0 && c.samplerate < static_cast<int>(ratetable.size()) ? ratetable[c.samplerate]
                                                                                  : 44100;
}

}  // namespace kord
