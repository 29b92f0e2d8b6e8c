#pragma once
// One change to a recording's row in the fleet's catalogue, as the recorder
// notes it (on the main thread, in the outbox) and the worker delivers it.
// Each carries what its producer knew when it happened; what costs disk
// reads (the audio's size and hash) is found at delivery, on the worker.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kord {

enum class ChangeKind : uint8_t {
    Started = 1,    // a row appears: status 'recording'
    Finished = 2,   // frames, size and hash of the file as finished
    Converted = 3,  // a new path, format, size and hash
    Deleted = 4,    // by the cleanup or the browser
    Protected = 5,  // the mark set or cleared (`protect`)
};

struct Change {
    uint64_t seq = 0;  // given by the outbox, rising by one per change
    ChangeKind kind = ChangeKind::Started;
    std::string recording;  // the descriptor's path relative to the data folder
    std::string channel;
    std::string card;
    int32_t input = 0;
    int64_t startedMs = 0;  // Unix time in milliseconds
    int64_t frames = 0;
    int32_t sampleRate = 0;
    std::string format;  // "wav", "mp3", "flac", "opus"
    std::string path;    // the audio's absolute path
    bool protect = false;

    bool operator==(const Change&) const = default;
};

const char* kindName(ChangeKind k);

// The payload of one outbox record.
std::vector<uint8_t> encodeChange(const Change& c);
// Untrusted bytes: nullopt unless they are exactly one well-formed change.
std::optional<Change> decodeChange(std::span<const uint8_t> bytes);

// The audio format a file's name says ("" when none of the four).
std::string formatOfPath(const std::string& path);

uint32_t crc32(std::span<const uint8_t> bytes);

}  // namespace kord
