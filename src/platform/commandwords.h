#pragma once
// Commands from the settings (the browser's audio editor, the alarm command)
// are started without a shell: this splits one into the program and its
// arguments. Words are separated by spaces or tabs; double quotes keep a word
// together (a path with spaces) and are not part of it. Nothing else is
// special: no variables, globs, redirections or command separators.
#include <string>
#include <string_view>
#include <vector>

namespace kord {

// The words of `command`; empty when it has none.
std::vector<std::string> commandWords(std::string_view command);

}  // namespace kord
