/*
 * Splits a command into words in one pass, a quote flag deciding whether a space or tab ends the
 * current word.
 */
#include "platform/commandwords.h"

namespace kord {

std::vector<std::string> commandWords(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : command) {
        // Marks a word as begun, so `a "" b` yields three words, the middle one empty.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

}  // namespace kord
