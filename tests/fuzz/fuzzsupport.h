#pragma once
// Shared set-up of the fuzz targets: each target writes its input where the
// recorder would read it (a private base folder under a temporary folder) and
// runs the reader on it. Log lines and notices are dropped after every input,
// so memory stays flat over millions of runs.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kord::fuzz {

// The temporary folder standing in for the shared application data; created
// once, with the base folder tree below it.
const std::string& appdata();
// appdata() + "/Tarnwick/KORD/4.0/".
std::string base();
// Writes `size` bytes to `path`, replacing it.
void writeBytes(const std::string& path, const uint8_t* data, size_t size);
// Drops what the readers posted to the main thread (log lines).
void dropPosted();

}  // namespace kord::fuzz
