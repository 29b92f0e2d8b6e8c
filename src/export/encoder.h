#pragma once
// Writes interleaved 16-bit audio into a file whose format its name's
// extension says: ".wav" (16-bit PCM), ".flac", ".mp3" or ".opus" (Opus in
// Ogg), through FFmpeg's muxers and encoders. Opus files are made at 48 kHz
// (the rate every Opus decoder gives), other rates are resampled for them. The file is written under a temporary name in
// the same folder and takes its own name only when `finish` succeeds, so a
// failed or abandoned export leaves nothing behind and an older file of that
// name stands until the new one is whole.
//
// Threads: one user at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "export/timeline.h"

namespace kord {

// "" when the extension of `path` names a format the encoder writes, else
// the reason ("unknown format .ogg: use .wav, .flac, .mp3 or .opus").
std::string exportFormatProblem(const std::string& path);

class AudioFileEncoder : public FrameSink {
public:
    // `tags`: metadata written into the file ("time_reference": frames at the
    // rate `begin` gets, rescaled where the format needs another rate).
    explicit AudioFileEncoder(std::string path, std::map<std::string, std::string> tags = {});
    ~AudioFileEncoder() override;
    AudioFileEncoder(const AudioFileEncoder&) = delete;
    AudioFileEncoder& operator=(const AudioFileEncoder&) = delete;

    // Throw std::runtime_error naming the file and the reason.
    void begin(int rate, int channels) override;
    void write(const int16_t* frames, int count) override;
    // Drains the encoder, closes the file and gives it its name.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kord
