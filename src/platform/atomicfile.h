#pragma once
// Whole-file writes that a crash or a full disk can never leave half done: the
// bytes go to a temporary file beside the target, are flushed to disk, and the
// temporary file is renamed over the target. Readers see the old file or the
// new one, never a mixture. The temporary file is created exclusively and
// renamed inside its folder's descriptor (see folderfd.h): a link planted at
// either name is never written through.
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kord {

// `mode` is narrowed by the umask, and a replaced file keeps a narrower mode
// its owner gave it. `roots` are the user's folders the path may lie below:
// folders between a root and the file are opened without following links.
// Throws std::system_error naming the path on failure; the target is untouched.
void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, mode_t mode = 0666,
                         const std::vector<std::string>& roots = {});
void writeFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0666,
                         const std::vector<std::string>& roots = {});

}  // namespace kord
