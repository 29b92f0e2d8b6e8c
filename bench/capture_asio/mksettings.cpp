// kord_mksettings: writes the settings of a benchmark run into the base folder
// of $XDG_DATA_HOME: N manual mono channels on card 0, inputs 0..N-1, one
// folder per channel below <folder>, auto-start on, 48000 Hz, 16-bit mono WAV.
//
//   kord_mksettings <channels> <folder> [mp3]
//
// With "mp3" every recording is converted to MP3 and files are split every
// minute, so the compression queue works while the channels record.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: kord_mksettings <channels> <folder> [mp3]\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    kord::config c;
    kord::loadconfig(c);
    c.samplerate = 6;
    kord::pcmformat(48000, 1, 16, c.format);
    c.autostart = true;
    c.chcount = n;
    if (argc == 4 && std::string(argv[3]) == "mp3") {
        c.codec = 1;
        c.splitinterval = 0;
    }
    for (int i = 0; i < n && i < kord::kMaxChannels; ++i) {
        c.channels[i].card = 0;
        c.channels[i].chnum = i;
        c.channels[i].mode = 1;
        c.channels[i].stereo = false;
        c.channels[i].folder = std::string(argv[2]) + "/" + c.channels[i].name;
    }
    kord::saveconfig(c);
    return 0;
}
