// kord_mksettings: writes the settings of a benchmark run into the base folder
// of $XDG_DATA_HOME: N manual channels, one folder per channel below <folder>,
// auto-start on, 48000 Hz, output written as recorded (16-bit WAV).
//
//   kord_mksettings [--wdm <cards>] [--alarms off|ADDR:PORT] [--minute] [--catalogue CONNINFO]
//                   <channels> <folder> [mp3]
//
// By default kordasio's settings: mono channels on card 0, inputs 0..N-1.
// With --wdm, kordwdm's: stereo channels spread over <cards> cards (channel i
// on card i mod cards) at full recording volume. With "mp3" every recording is
// converted to MP3 and files are split every minute, so the compression queue
// works while the channels record. With --alarms off every alarm threshold
// is 0 and no metrics are served; with --alarms ADDR:PORT every alarm keeps
// its default and the metrics are served there. --minute splits the files
// every minute; --catalogue reports the recordings to the fleet catalogue at
// CONNINFO as recorder "bench".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    int cards = 0;  // 0: kordasio's settings
    if (args.size() >= 2 && args[0] == "--wdm") {
        cards = std::max(1, std::atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
    }
    std::string alarms;
    if (args.size() >= 2 && args[0] == "--alarms") {
        alarms = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    bool minute = false;
    std::string catalogue;
    for (bool more = true; more;) {
        more = false;
        if (!args.empty() && args[0] == "--minute") {
            minute = more = true;
            args.erase(args.begin());
        } else if (args.size() >= 2 && args[0] == "--catalogue") {
            catalogue = args[1];
            more = true;
            args.erase(args.begin(), args.begin() + 2);
        }
    }
    if (args.size() != 2 && !(args.size() == 3 && args[2] == "mp3")) {
        std::fprintf(stderr,
                     "usage: kord_mksettings [--wdm <cards>] [--alarms off|ADDR:PORT] [--minute] [--catalogue CONNINFO] "
                     "<channels> <folder> [mp3]\n");
        return 2;
    }
    const bool stereo = cards > 0;
    if (stereo) kord::setEdition(kord::Edition::Wdm);
    const int n = std::atoi(args[0].c_str());
    kord::config c;
    kord::loadconfig(c);
    c.samplerate = 6;
    kord::pcmformat(48000, stereo ? 2 : 1, 16, c.format);
    c.autostart = true;
    c.chcount = n;
    if (alarms == "off") {
        c.alarms.silenceSeconds = c.alarms.clipSeconds = c.alarms.diskFreeMB = 0;
        c.metricslisten.clear();
    } else if (!alarms.empty()) {
        c.alarms = kord::alarmsettings{};
        c.metricslisten = alarms;
    }
    if (args.size() == 3) {
        c.codec = kord::Codec::Mp3;
        c.splitinterval = 0;
    }
    if (minute) c.splitinterval = 0;
    if (!catalogue.empty()) {
        c.catalogueConnection = catalogue;
        c.catalogueRecorder = "bench";
    }
    for (int i = 0; i < n && i < kord::kMaxChannels; ++i) {
        kord::channel& ch = c.channels[i];
        ch.card = stereo ? i % cards : 0;
        ch.chnum = stereo ? 0 : i;
        ch.mode = 1;
        ch.stereo = stereo;
        if (stereo) ch.volume = 65535;
        ch.folder = args[1] + "/" + ch.name;
    }
    kord::saveconfig(c);
    return 0;
}
