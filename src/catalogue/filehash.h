#pragma once
// The size and SHA-256 of an audio file as the catalogue reports it. Read on
// the catalogue's worker only: hashing a long recording is seconds of disk
// reading that neither the main nor the storage thread may spend.
#include <cstdint>
#include <string>
#include <vector>

namespace kord {

struct FileDigest {
    bool found = false;
    uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// The path comes from stored data: it is read only when it names a regular
// file inside one of `folders` (see platform/safepath.h).
FileDigest digestFile(const std::string& path, const std::vector<std::string>& folders);

}  // namespace kord
