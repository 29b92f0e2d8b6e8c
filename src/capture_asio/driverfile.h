#pragma once
// Reading one driver registry file: "key = value" lines, '#', ';' and '['
// lines skipped, keys lower-cased, values trimmed. Shared by the driver list and
// by the drivers themselves (compiled into each driver, which links nothing of
// the program).
#include <string>
#include <utility>
#include <vector>

namespace kord {

using RegistryEntries = std::vector<std::pair<std::string, std::string>>;

// False when the file cannot be read.
bool readRegistryFile(const std::string& path, RegistryEntries& out);

// The value of one key (any case); `def` when absent. The last occurrence
// wins, so a line appended later overrides.
std::string registryValue(const RegistryEntries& entries, const std::string& key, const std::string& def = {});

}  // namespace kord
