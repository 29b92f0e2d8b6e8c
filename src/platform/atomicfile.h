#pragma once
// Whole-file writes that a crash or a full disk can never leave half done: the
// bytes go to a temporary file beside the target, are flushed to disk, and the
// temporary file is renamed over the target. Readers see the old file or the
// new one, never a mixture.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kord {

// Throws std::system_error naming the path on failure; the target is untouched.
void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes);
void writeFileAtomically(const std::string& path, std::string_view text);

}  // namespace kord
