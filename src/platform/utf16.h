#pragma once
// UTF-8 (used everywhere inside the program) to and from UTF-16 code units (the
// text of descriptor files). Invalid input becomes U+FFFD; nothing throws.
#include <string>
#include <string_view>

namespace kord {

std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);

}  // namespace kord
