#pragma once
// The compression queue's list files: plain text, one full descriptor path per
// line, UTF-8, "\n" line ends (CR LF accepted when reading), nothing else.
#include <string>
#include <vector>

namespace kord {

// Any thread. False when the file does not exist (the list is then empty).
// Empty lines are skipped. Throws std::runtime_error naming the file when it
// exists but cannot be read.
bool loadList(const std::string& path, std::vector<std::string>& out);
// Any thread. Replaces the file as a whole (temporary file and rename), so a
// crash leaves the old list or the new one. Throws std::system_error.
void saveList(const std::string& path, const std::vector<std::string>& lines);

}  // namespace kord
