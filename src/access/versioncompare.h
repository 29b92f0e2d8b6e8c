#pragma once
// Comparing the update server's answer with the program's own version. A
// version is four decimal numbers a.b.c.d, valued a * 1000000 + b * 10000 +
// c * 100 + d (so 4.10.0.0 is above 4.6.0.0).
#include <cstdint>
#include <optional>
#include <string_view>

namespace kord {

// The value of a version, or nothing when it is not exactly four decimal
// numbers separated by dots.
std::optional<int64_t> versionValue(std::string_view v);

enum class VersionOrder {
    Newer,     // the reply is newer than the own version
    NotNewer,  // the same, older, or a reply without any dot
    Invalid,   // a version that is not four numbers: the check ends silently
};
VersionOrder compareVersions(std::string_view reply, std::string_view own);

}  // namespace kord
