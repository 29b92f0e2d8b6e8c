#pragma once
// MP3 settings for tests: mode 0 CBR, 1 VBR, 2 ABR; `bitrate` and `vbrmax` are
// indexes into the bit-rate list, `avg` the ABR index, `quality` the VBR quality.
#include "config/config.h"

namespace kord::test {

inline opt mp3Options(int mode, int bitrate, int vbrmax = 0, int avg = 5, int quality = 5, bool crc = true) {
    opt o;
    o.mp3mode = mode;
    o.bitrate = bitrate;
    o.vbrmax = vbrmax;
    o.avgbitrate = avg;
    o.vbrquality = quality;
    o.mp3crc = crc;
    return o;
}

}  // namespace kord::test
