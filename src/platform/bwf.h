#pragma once
// Broadcast WAV: the "bext" chunk that places a WAV file on a timeline, and
// reading it back from a stored file.
//
// The chunk's fixed part is 602 bytes: description (256), originator (32),
// originator reference (32), origination date "yyyy-mm-dd" (10) and time
// "hh:mm:ss" (8), the time reference as a 64-bit count of samples since
// local midnight (low word first), a version (2), a UMID (64), loudness
// values (10) and reserved bytes (180); a coding history of any length may
// follow. Text fields are ASCII-like bytes padded with NUL; a field that
// fills its whole width has no NUL.
//
// What is read from disk is untrusted: the reader walks the file's chunks
// with every size checked against the file's, and takes the fields only from
// a chunk that holds the whole fixed part.
//
// Threads: plain functions, any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kord {

struct BextInfo {
    std::string description;          // at most 256 bytes
    std::string originator;           // at most 32
    std::string originatorReference;  // at most 32
    std::string date;                 // "yyyy-mm-dd"
    std::string time;                 // "hh:mm:ss"
    uint64_t timeReference = 0;       // samples since local midnight of `date`
    uint16_t version = 1;
};

constexpr size_t kBextFixedBytes = 602;
// The name under which converted files carry the time reference (a Vorbis
// comment, an ID3 "TXXX" description, an FFmpeg output's metadata key).
constexpr const char* kTimeReferenceKey = "TIME_REFERENCE";

// The chunk's data (without its RIFF head): the fixed part, longer texts cut
// at their field's width (never inside a UTF-8 sequence), the UMID and
// loudness fields zero, no coding history.
std::vector<uint8_t> encodeBext(const BextInfo& info);
// The fields of a chunk's data; nothing when it is shorter than the fixed part.
std::optional<BextInfo> decodeBext(const uint8_t* data, size_t size);

// The "bext" chunk of the RIFF WAVE file open as `fd` (read with pread: the
// file position is left alone); nothing when the file is no RIFF WAVE file,
// has no such chunk or one too short.
std::optional<BextInfo> readBext(int fd);
// The time reference of the WAV file open as `fd`, in samples at its own
// rate since local midnight of its origination date; nothing when it has no
// "bext" chunk.
std::optional<uint64_t> wavTimeReference(int fd);

// An ID3v2.3 tag holding one "TXXX" frame described `kTimeReferenceKey`
// whose value is `timeReference` in decimal: what an MP3 file starts with to
// carry it (readers skip the tag to the first audio frame).
std::vector<uint8_t> id3TimeReferenceTag(uint64_t timeReference);

}  // namespace kord
