#pragma once
// What both programs do with their command line: help, version, the data
// folder, the card listing, the settings check, and running the recorder
// windowed or headless. A program names its edition, how its cards are made
// and how a card is listed; everything else is the same engine.
#include <functional>
#include <memory>

#include "config/config.h"

namespace kord {

class CardTable;

struct Program {
    const char* name;  // "kordasio", "kordwdm"
    Edition edition;
    std::function<std::unique_ptr<CardTable>()> makeCards;
    // Prints what --list-cards says about one started card.
    std::function<void(CardTable&, int card)> listCard;
};

// The whole of main(); returns the exit code.
int programMain(int argc, char** argv, const Program& program);

}  // namespace kord
