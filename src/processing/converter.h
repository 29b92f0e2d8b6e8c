#pragma once
// TConverter: turns one finished recording into its final form. It reads the
// recording's descriptor, reads the 16-bit PCM WAV block by block, normalises
// the volume when the settings ask for it, adapts the channel count to the
// target codec, and writes a codec WAV (through the WAV writer), an MP3
// (through the MP3 writer) or a FLAC or Opus file (through FFmpeg's encoders
// and muxers, codecs/filewriter.h). On success the source WAV is replaced or removed
// and the descriptor points at the final file with status 3; on failure the
// source stays and the descriptor gets status 4. A recording without a single
// frame of audio is refused (a failure), never encoded.
//
// Threads: compress() runs on the compression worker only; Break() may be
// called from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/bwf.h"
#include "platform/folderfd.h"
#include "recording/korddata.h"
#include "recording/mp3writer.h"

namespace kord {

class TConverter {
public:
    static constexpr uint32_t kBlockBytes = 8192;
    static constexpr uint32_t kBufferBytes = 16384;  // room for mono-to-stereo expansion

    TConverter();
    ~TConverter();
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    // Worker thread. Converts the recording of the descriptor at `kordpath`.
    // True when converted; afterwards errorstring() and fpath() describe this
    // attempt. Blocks until done or cancelled.
    bool compress(const std::string& kordpath);
    // Any thread. Ends the running conversion at its next block. A stopped job
    // is not a failed one: its descriptor keeps its status (the queue takes
    // it up again at the next start) and its partial output is removed. A
    // request that comes between two conversions cancels the next one: at
    // shutdown the request may arrive a moment before the worker starts.
    void Break() { canceled.store(true); }

    const std::string& errorstring() const { return errorstring_; }
    // The running job's source as a Broadcast WAV said it (none: a plain WAV).
    const std::optional<BextInfo>& sourceBext() const { return sourceBext_; }
    // Metadata every FFmpeg-written output of the running job carries, as
    // key and value (its AVFormatContext's metadata): the time reference at
    // `rate`, the output's sample rate, under kTimeReferenceKey.
    std::vector<std::pair<std::string, std::string>> outputMetadata(int rate) const;
    const std::string& fpath() const { return fpath_; }
    // How the MP3 writer's start failure reaches the user; by default a notice
    // handed to the main thread (postNotice).
    void setReporter(MP3writer::Reporter r) { report_ = std::move(r); }

private:
    // Whether the opened source can be converted: a valid header and at
    // least one frame of audio; errorstring() says why not. Takes its format.
    bool sourceReady(const class TWavein& reader);
    bool compresswave(const std::string& P);
    bool compressmp3(const std::string& P);
    // FLAC or Opus, as the descriptor's format says, with its options.
    bool compressfile(const std::string& P);
    // Whether the channel count changes on the way to the encoder.
    enum class Mix { Keep, ToMono, ToStereo };
    // The one conversion loop: reads the source block by block, adapts the
    // channels, normalises, and feeds `out`, then finishes it. False with
    // errorstring() set when `out` failed or the job was cancelled.
    bool encode(class TWavein& reader, class Encoder& out, Mix mix);
    // Writes the final descriptor, then replaces or removes the source.
    bool commit(const std::string& source);
    // Creates the job's output file in outDir_ (output_); false with the
    // reason in errorstring_, and a refusal logged for a link at the name.
    bool createOutput(const std::string& path);
    // Reads the next block into rawbuffer and yields the processor.
    uint32_t readBlock(class TWavein& reader);

    // Reads the source's "bext" chunk, through its folder.
    void readSourceBext(const std::string& source);
    // The source's time reference at `rate` (the source's own rate is PCM's).
    std::optional<uint64_t> timeReferenceAt(int rate) const;

    std::optional<BextInfo> sourceBext_;
    std::atomic<bool> canceled{false};
    KORDdata fdata{};
    std::string kordfile;
    std::unique_ptr<int16_t[]> rawbuffer;
    WAVEFORMATEX PCM{};
    uint32_t l = 0;
    float gain = 1.0f;
    bool normalize_ = false;  // of the settings copy taken when the job began
    std::string fpath_;
    std::string errorstring_;
    // The running job was ended by Break() (not by a failure).
    bool stopped_ = false;
    // The finished codec WAV waiting to take the recording's name ("" for
    // the formats written under their own name).
    std::string pendingTemp_;
    UniqueFd outDir_;  // the recording's folder, opened without following links
    UniqueFd output_;  // the output file created in it (not written through)
    MP3writer::Reporter report_;
};

}  // namespace kord
