#pragma once
// Whole audio files in a container of their own, written through FFmpeg:
// FLAC (lossless, the "flac" encoder and muxer) and Opus in Ogg ("libopus",
// the "ogg" muxer). Fed with interleaved 16-bit PCM, written through a file
// descriptor the caller created, so the file lands exactly where the caller
// opened it.
//
// FLAC keeps every sample: decoded, the file gives back what was fed. Opus
// encodes at the rate it is fed when the encoder takes it (8, 12, 16, 24 or
// 48 kHz) and otherwise resampled to 48 kHz; its decoders play it at 48 kHz.
// Its encoder delay is recorded in the header (pre-skip) and the last page's
// position trims the padding of the last block, so a decoder gives exactly
// the length that was fed.
//
// Threads: a writer is created, fed and finished on one thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kord::codecs {

enum class FileFormat { Flac, Opus };

struct FileOptions {
    FileFormat format = FileFormat::Flac;
    int channels = 1;  // 1 or 2
    int rate = 44100;  // of the PCM fed
    int flacLevel = 5;  // 0-8
    int opusKbps = 96;  // 6-510, for the whole stream
    // Comments stored in the file (Vorbis comments in both formats), name to
    // value, such as {"TIME_REFERENCE", "158760000"}.
    std::map<std::string, std::string> tags;
};

class FileWriter {
public:
    // `fd`: a new empty file, owned by the writer from here on. On failure
    // error() says why; the file may hold part of a header then.
    FileWriter(int fd, const FileOptions& options);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool ok() const { return error_.empty(); }
    // Why the first failing call failed ("" while nothing failed). A file that
    // cannot be written says "Failed to write data to file: " and the reason.
    const std::string& error() const { return error_; }

    // Encodes `frames` frames of interleaved 16-bit PCM.
    bool write(const int16_t* pcm, uint32_t frames);
    // Encodes what is held back, completes the container, forces the file to
    // disk and closes it. True when every byte got there. Call once.
    bool finish();

private:
    struct Impl;
    bool fail(const std::string& why);
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

// The file's extension, with its dot: ".flac" or ".opus".
const char* fileExtension(FileFormat format);

}  // namespace kord::codecs
