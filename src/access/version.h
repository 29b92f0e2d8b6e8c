#pragma once
// The program's own version, as the build sets it (the project's VERSION):
// four numbers, shown by --version and the About page and compared with the
// update server's answer.
#include <string>

namespace kord {

// "major.minor.patch.tweak", e.g. "4.6.0.0".
const std::string& fileVersion();
// The product's name and description, as the program presents itself.
const std::string& productName();
const std::string& productDescription();

}  // namespace kord
