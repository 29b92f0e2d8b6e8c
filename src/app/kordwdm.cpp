// kordwdm: the recorder of the system's own capture devices (a USB interface,
// a laptop's microphone, a PulseAudio or PipeWire source) through ALSA, each a
// stereo stream whose left, right and mono mix channels can record, with the
// card's mixer choosing the recording line and volume.
//
//   kordwdm             windowed on a desktop; headless when no display is found
//   kordwdm --headless  no window at all, for servers and services
//   kordwdm --record    (with --headless) arms every channel once started
//   kordwdm --help      options, files, signals, environment, exit codes
//
// Either way it stops with the orderly shutdown on SIGTERM or SIGINT.
#include <cstdio>

#include "app/program.h"
#include "capture_system/wdmcaptures.h"

int main(int argc, char** argv) {
    kord::Program p{"kordwdm", kord::Edition::Wdm, [] { return std::make_unique<kord::wdm::WdmCaptures>(); },
                    [](kord::CardTable& table, int card) {
                        auto& cards = static_cast<kord::wdm::WdmCaptures&>(table);
                        kord::wdm::TSCapture* d = cards.device(card);
                        std::printf("card %d: %s (%s), stereo, %d Hz\n", card, cards.cardname(card).c_str(),
                                    cards.cardid(card).c_str(), d->devicerate.load());
                        for (int k = 0; k < 3; ++k)
                            std::printf("  input %d: %s\n", k, cards.inputname(d, k, false).c_str());
                        std::printf("  stereo: %s\n", cards.inputname(d, 0, true).c_str());
                        if (!cards.hasmixer(d)) {
                            std::printf("  no mixer (%s)\n", d->mixer()->why().c_str());
                            return;
                        }
                        for (int l = 0; l < cards.mixerlinecount(d); ++l)
                            std::printf("  mixer line %d: %s%s\n", l, cards.mixerlinename(d, l).c_str(),
                                        l == d->selectedline ? " (selected)" : "");
                    }};
    return kord::programMain(argc, argv, p);
}
