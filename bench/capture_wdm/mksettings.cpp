// kord_wdm_mksettings: writes kordwdm's settings for a benchmark run into the
// base folder of $XDG_DATA_HOME: N manual stereo channels spread over C cards
// (channel i on card i mod C), one folder per channel below <folder>,
// auto-start on, 48000 Hz, output 16-bit stereo WAV (written as recorded).
//
//   kord_wdm_mksettings <channels> <cards> <folder>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kord_wdm_mksettings <channels> <cards> <folder>\n");
        return 2;
    }
    kord::setEdition(kord::Edition::Wdm);
    const int n = std::atoi(argv[1]), cards = std::max(1, std::atoi(argv[2]));
    kord::config c;
    kord::loadconfig(c);
    c.samplerate = 6;
    kord::pcmformat(48000, 2, 16, c.format);
    c.autostart = true;
    c.chcount = n;
    for (int i = 0; i < n && i < kord::kMaxChannels; ++i) {
        c.channels[i].card = i % cards;
        c.channels[i].chnum = 0;
        c.channels[i].mode = 1;
        c.channels[i].stereo = true;
        c.channels[i].volume = 65535;
        c.channels[i].folder = std::string(argv[3]) + "/" + c.channels[i].name;
    }
    kord::saveconfig(c);
    return 0;
}
