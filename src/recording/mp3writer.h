#pragma once
// MP3writer: encodes interleaved 16-bit PCM into an ".mp3" file through the
// encoder stream interface (lame_enc.h). The converter makes one per job.
//
// Threads: a writer is created, used and closed on one thread (the compression
// worker). The report function given at creation is called on that thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/notice.h"
#include "recording/lame_enc.h"

namespace kord {

class MP3writer {
public:
    // How a stream that cannot be opened reaches the user. Empty: showNotice,
    // which is right on the main thread or without a user interface.
    using Reporter = std::function<void(const Notice&)>;

    // The most 16-bit values handed to the encoder in one call; longer writes
    // are encoded in pieces of this size.
    static constexpr int kMaxChunkValues = 4096;

    // `name`: the output path, whose extension becomes ".mp3"; `ch`, `sr`: the
    // channel count and sample rate of the PCM to come; `options`: the MP3
    // settings. Opens the encoder stream (on failure: isValid() false and the
    // notice "MP3 Encoder Error" / "Error opening encoding stream"), and creates
    // the output file in every case.
    MP3writer(const std::string& name, int ch, int sr, const opt& options, Reporter report = {});
    // As above, writing through `fd` (a new empty file, owned by the writer
    // from here on) rather than creating the file: `name` only names it.
    // `lengthHeader`: a constant bit rate stream also starts with the header
    // frame that states its length, encoder delay and padding, so that
    // decoders give back exactly the frames encoded (an export's file).
    MP3writer(const std::string& name, int fd, int ch, int sr, const opt& options, Reporter report = {},
              bool lengthHeader = false);
    // Closes as close() does when that was not called.
    ~MP3writer();
    MP3writer(const MP3writer&) = delete;
    MP3writer& operator=(const MP3writer&) = delete;

    bool isValid() const { return fvalid; }
    // Encodes `size` bytes of interleaved 16-bit PCM. Returns the bytes written
    // to the file, or -1 when nothing was written. An encoder error is kept in
    // lastError() and encoding goes on with the next call.
    int write(const void* P, int size);
    // Before any audio: writes `tag` (an ID3v2 tag) at the start of the file;
    // the audio, and the header frame completed at close, follow it.
    bool writeLeadingTag(const std::vector<uint8_t>& tag);
    // Flushes the encoder, completes the VBR header (VBR mode), forces the file
    // to disk, closes it and releases the stream. True when the file was created
    // and every byte for it was written. Later calls return the same answer.
    bool close();

    // Why close() returned false ("" while nothing failed).
    const std::string& fileError() const { return fileError_; }
    const std::string& fileName() const { return fname; }
    const TBECONFIG& config() const { return beConfig; }
    uint32_t lastError() const { return Err; }

    // The encoder configuration for a source of `ch` channels at `sr` Hz. Bit
    // rate indexes are read for the configured rate (BitrateFromIndex).
    static TBECONFIG makeConfig(int ch, int sr, const opt& options);

private:
    bool writeAll(const uint8_t* data, size_t n);
    void noteFileError(const char* what, int err);

    std::string fname;
    bool fvalid = true;
    int mp3file = -1;
    HBE_STREAM BladeHandle = nullptr;
    uint32_t NumSamples = 0;
    uint32_t mp3bufferSize = 0;
    uint32_t Err = 0;
    std::vector<uint8_t> Mp3Buffer;
    TBECONFIG beConfig{};
    bool closed_ = false;
    int64_t audioStart_ = 0;  // bytes before the first audio frame (a leading tag)
    bool closeResult_ = false;
    std::string fileError_;
};

}  // namespace kord
