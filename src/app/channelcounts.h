#pragma once
// How many channels record, wait or are armed, for the lines that sum the
// recorder up: the headless run's first lines and the service's status.
//
// Threads: main thread.
#include <string>

namespace kord {

class Engine;

struct ChannelCounts {
    int total = 0;
    // Armed and attached to their card.
    int armed = 0;
    // Of those, the ones writing a file now (a voice-activated one between
    // sounds, or one that cannot open its file, writes none).
    int writing = 0;
    // Waiting for their card or input, and how many of those are armed.
    int waiting = 0;
    int waitingArmed = 0;
    // False when a card's storage thread was busy with its channels, so
    // `writing` is not known.
    bool writingKnown = true;
    // The cards the armed channels record from, in channel order, and the
    // folder of the first.
    std::string cards, folder;
};

// `files`: whether to ask each armed channel if its file is open. That is
// asked only of a card whose storage thread is not handing its channels audio
// at that moment: one that hangs in a write must not hang the caller too.
ChannelCounts countChannels(Engine& engine, bool files);

}  // namespace kord
