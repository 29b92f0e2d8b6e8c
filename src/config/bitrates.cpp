/*
 * Maps MP3 bit-rate indexes to kbit/s for a sample rate and builds the settings dialog's format
 * texts. Rates of 32000 Hz and up use the high table, and 16000 and 22050 Hz use the middle one.
 * At 8000 and 11025 Hz the middle table starts two entries later. The one-argument
 * BitrateFromIndex takes the rate index from a locked settings copy.
 */
#include <array>
#include <string>
#include <vector>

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
            // Any index outside the list falls back to 128, the same as an unknown rate does.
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

std::vector<int> bitrateList(int rate) {
    int n = 0;
    switch (rate) {
        case 8000:
        case 11025:
            n = 12;
            break;
        case 16000:
        case 22050:
        case 32000:
        case 44100:
        case 48000:
            n = 14;
            break;
        default:
            n = 0;
    }
    std::vector<int> list;
    // The counts match BitrateFromIndex's bounds, so every entry comes from a table and none from
    // the 128 fallback.
    for (int i = 0; i < n; ++i) list.push_back(BitrateFromIndex(i, rate));
    return list;
}

std::string getmp3string(const opt& mp3, int rate) {
    std::string s = "MP3 Mode: ";
    switch (mp3.mp3mode) {
        case 0:
            s += "CBR; Bitrate: " + std::to_string(BitrateFromIndex(mp3.bitrate, rate)) + " Kb/s;";
            break;
        case 1:
            s += "VBR; Quality: " + std::to_string(mp3.vbrquality) + ";";
            break;
        case 2:
            s += "ABR; Average Bitrate: " + std::to_string(BitrateFromIndex(mp3.avgbitrate, rate)) + " Kb/s;";
            break;
        // An unknown mode adds nothing, leaving only the CRC text after "MP3 Mode: ".
        default:
            break;
    }
    s += mp3.mp3crc ? " CRC Enabled;" : " CRC Disabled;";
    return s;
}

int BitrateFromIndex(int index) {
    const int i = cfgOptions().samplerate;
    // An out-of-range stored index is treated as 44100 Hz, the same as cfgRate does.
    return BitrateFromIndex(index, i >= 0 && i < static_cast<int>(ratetable.size()) ? ratetable[i] : 44100);
}

int cfgRate(const config& c) {
    return c.samplerate >= 0 && c.samplerate < static_cast<int>(ratetable.size()) ? ratetable[c.samplerate]
                                                                                  : 44100;
}

std::string getflacstring(const flacopusopt& o) {
    return "FLAC Compression Level: " + std::to_string(o.flaclevel) + ";";
}

std::string getopusstring(const flacopusopt& o) { return "Opus Bitrate: " + std::to_string(o.opuskbps) + " Kb/s;"; }

}  // namespace kord
