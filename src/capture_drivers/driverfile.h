#pragma once
// Reading one driver file: "key = value" lines, '#', ';' and '['
// lines skipped, keys lower-cased, values trimmed. Shared by the driver list and
// by the drivers themselves (compiled into each driver, which links nothing of
// the program).
#include <string>
#include <utility>
#include <vector>

namespace kord {

using DriverSettings = std::vector<std::pair<std::string, std::string>>;

// False when the file cannot be read.
bool readDriverFile(const std::string& path, DriverSettings& out);

// The value of one key (any case); `def` when absent. The last occurrence
// wins, so a line appended later overrides.
std::string driverSetting(const DriverSettings& entries, const std::string& key, const std::string& def = {});

}  // namespace kord
