#pragma once
// Encoder: what a conversion writes 16-bit PCM into, whatever the final form.
// The codec WAV writer and the MP3 writer both stand behind it, so the
// converter has one read, normalise and write loop and one way of hearing
// about errors: an operation that fails returns false, error() says why in
// the writer's own words, and every later write is refused.
//
// The codec WAV writer, the MP3 writer and the FFmpeg file writer (FLAC,
// Opus) all stand behind it.
//
// Threads: an encoder is created, fed and finished on one thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "codecs/filewriter.h"
#include "config/config.h"
#include "platform/bwf.h"
#include "platform/waveformat.h"
#include "recording/acmwriter.h"
#include "recording/mp3writer.h"

namespace kord {

class Encoder {
public:
    virtual ~Encoder() = default;
    // False when the output could not be opened or an earlier call failed.
    bool ready() const { return error_.empty(); }
    // Encodes `bytes` bytes of interleaved 16-bit PCM.
    virtual bool write(const int16_t* pcm, uint32_t bytes) = 0;
    // Completes the file and forces it to disk; true when every byte got there.
    virtual bool finish() = 0;
    // Why the first failing operation failed ("" while nothing failed).
    const std::string& error() const { return error_; }

protected:
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = why.empty() ? "Encoder failed" : why;
        return false;
    }

private:
    std::string error_;
};

// A RIFF WAVE file in `format` (a codec, or PCM of another shape) written
// through `fd` (a new empty file, owned by the encoder from here on; -1:
// created at `path`), fed with PCM of the shape `pcm`. `path` names it.
// With `bext` it is a Broadcast WAV carrying that chunk.
std::unique_ptr<Encoder> makeWaveEncoder(const std::string& path, int fd, const WAVEFORMATEX& pcm,
                                         const fWaveFormat& format, const BextInfo* bext = nullptr);
// An MP3 file written through `fd` (as above; -1: created at `path`, whose
// extension becomes ".mp3") for `channels` channels at `rate` Hz. A stream
// the encoder cannot open is also told to the user through `report` (see
// MP3writer).
// With `timeReference`, the file starts with an ID3 tag carrying it
// (platform/bwf.h); with `lengthHeader`, every mode writes the frame that
// states the stream's length (see MP3writer).
std::unique_ptr<Encoder> makeMp3Encoder(const std::string& path, int fd, int channels, int rate,
                                        const opt& options, MP3writer::Reporter report = {},
                                        std::optional<uint64_t> timeReference = std::nullopt,
                                        bool lengthHeader = false);
// A FLAC or Opus file (codecs/filewriter.h) written through `fd` (a new empty
// file, owned by the encoder from here on) for `channels` channels at `rate`
// Hz, carrying `tags` as its comments.
std::unique_ptr<Encoder> makeFileEncoder(int fd, codecs::FileFormat format, int channels, int rate,
                                         const flacopusopt& options,
                                         const std::map<std::string, std::string>& tags = {});

}  // namespace kord
