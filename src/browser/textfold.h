#pragma once
// Case-insensitive text for channel names: UTF-8 folded to upper case with
// the full Unicode case tables (not only ASCII), so "mic" finds "MIC 1" and
// "küche" finds "KÜCHE".
#include <string>

namespace kord {

std::string foldCase(const std::string& utf8);

}  // namespace kord
