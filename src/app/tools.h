#pragma once
// What the command line asks for besides recording: the card list and the
// settings check. Each prints to standard output and returns the exit code.
#include <functional>
#include <string>

namespace kord {

class CardTable;

// Starts every card as the recorder would, lists the cards that started
// (`listCard` prints one with its inputs), and those that did not with their
// reason.
int listCards(CardTable& cards, const std::function<void(CardTable&, int)>& listCard);
// Reads the settings files as the recorder would and says what it repaired or
// refused; 0 when nothing, 1 otherwise.
int checkSettings();
// Makes `dir` (absolute or relative to the working folder) the data home for
// this process; false with the reason in `why` when it cannot be made.
bool useDataDir(const std::string& dir, std::string& why);

}  // namespace kord
