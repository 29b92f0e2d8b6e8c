#pragma once
// TWavein: reads the 16-bit PCM WAV files the recorder writes. They begin
// with the canonical 44-byte header (RIFF, "fmt " of 16 bytes, "data"), the
// audio at byte 44, or have a "JUNK" chunk between "fmt " and "data" (see
// TACMWriter::alignDataTo), which is stepped over. Only the channel count,
// rate and sample size are taken from the header; the markers are not checked.
//
// Threads: one reader belongs to one thread (the compression worker).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/waveformat.h"

namespace kord {

#pragma pack(push, 1)
struct TWaveHeader {
    char Marker1[4];  // "RIFF"
    uint32_t BytesFollowing;
    char Marker2[4];  // "WAVE"
    char Marker3[4];  // "fmt "
    uint32_t Fixed1;  // 16
    uint16_t FormatTag;
    uint16_t Channels;
    uint32_t SampleRate;
    uint32_t BytesPerSecond;
    uint16_t BytesPerSample;  // block alignment
    uint16_t BitsPerSample;
    char Marker4[4];  // "data"
    uint32_t DataBytes;
};
#pragma pack(pop)

static_assert(sizeof(TWaveHeader) == 44);
static_assert(offsetof(TWaveHeader, Channels) == 22);
static_assert(offsetof(TWaveHeader, SampleRate) == 24);
static_assert(offsetof(TWaveHeader, BitsPerSample) == 34);

class TWavein {
public:
    // Opens an existing file for reading and writing and reads its header. A
    // file that cannot be opened, or whose header gives no channels or no rate,
    // is not valid, and errstring says why.
    explicit TWavein(const std::string& fname);
    ~TWavein();
    TWavein(const TWavein&) = delete;
    TWavein& operator=(const TWavein&) = delete;

    bool valid() const { return valid_; }
    const std::string& errstring() const { return errstring_; }
    const TWaveHeader& header() const { return header_; }
    // The PCM format built from the header (tag 1, no extra bytes).
    void GetHeader(WAVEFORMATEX& out) const { out = pcm_; }
    // Reads up to `size` bytes from the current position; fewer only at the end
    // of the file (0 there, and on a read error).
    uint32_t read(void* buffer, uint32_t size);
    // The bytes after the header (up to the audio) when the file was opened.
    uint64_t audioBytes() const { return audioBytes_; }

private:
    int fstream_ = -1;
    uint64_t audioBytes_ = 0;
    TWaveHeader header_{};
    WAVEFORMATEX pcm_{};
    bool valid_ = false;
    std::string errstring_;
};

}  // namespace kord
