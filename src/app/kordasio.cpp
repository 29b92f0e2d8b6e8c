// kordasio: the recorder of the driver-model cards (JACK, ALSA hardware, the
// signal card), each card a driver with its own inputs.
//
//   kordasio             windowed on a desktop; headless when no display is found
//   kordasio --headless  no window at all, for servers and services
//   kordasio --record    (with --headless) arms every channel once started
//   kordasio --help      options, files, signals, environment, exit codes
//
// Either way it stops with the orderly shutdown on SIGTERM or SIGINT.
#include <cstdio>

#include "app/program.h"
#include "capture_drivers/capture/asiocaptures.h"

int main(int argc, char** argv) {
    kord::Program p{"kordasio", kord::Edition::Asio, [] { return std::make_unique<kord::AsioCaptures>(); },
                    [](kord::CardTable& table, int card) {
                        auto& cards = static_cast<kord::AsioCaptures&>(table);
                        kord::TSCapture* d = cards.device(card);
                        std::printf("card %d: %s, %d inputs, %d Hz, %d-frame periods\n", card,
                                    cards.cardname(card).c_str(), d->inputCount(), d->devicerate.load(),
                                    d->bufferSize());
                        for (int k = 0; k < d->inputCount(); ++k)
                            std::printf("  input %d: %s\n", k, cards.inputname(d, k, false).c_str());
                    }};
    return kord::programMain(argc, argv, p);
}
