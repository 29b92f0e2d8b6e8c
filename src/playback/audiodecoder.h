#pragma once
// Decodes one audio file to interleaved 16-bit PCM with FFmpeg: WAV files in
// every codec the recorder writes (PCM, A-law, u-law, ADPCM, GSM 6.10), MP3,
// FLAC and Opus (which plays at 48 kHz, whatever rate it was made from). Errors are exceptions whose text the player shows as it stands:
// "Audio file is empty." and "Invalid number of channels." for what the
// player cannot play, else the file and FFmpeg's reason.
//
// Threads: one user at a time.
#include <cstdint>
#include <memory>
#include <string>

namespace kord {

class AudioDecoder {
public:
    // Opens `path`; the output has the file's channel count, and its rate
    // unless `outRate` asks for another (then it is resampled).
    explicit AudioDecoder(const std::string& path, int outRate = 0);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    int rate() const { return rate_; }
    // The rate the file itself decodes at.
    int fileRate() const { return fileRate_; }
    int channels() const { return channels_; }
    static constexpr int kBits = 16;
    int blockAlign() const { return channels_ * 2; }
    // Length in milliseconds.
    int64_t durationMs() const { return durationMs_; }
    // The first frame's position in frames (at fileRate) since local midnight, where the
    // file carries one (a broadcast WAV's time reference, a FLAC or Opus
    // comment or an MP3 tag "TIME_REFERENCE"); -1 where it does not.
    int64_t timeReference() const { return timeReference_; }

    // Decodes up to `frames` frames into `out`; 0 at the end of the file.
    // Throws when the file turns out damaged past what can be skipped.
    int read(int16_t* out, int frames);
    // Goes to `ms` from the start; the next read starts there (or at the
    // frame nearest before it the file allows).
    void seekMs(int64_t ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int rate_ = 0, fileRate_ = 0, channels_ = 0;
    int64_t durationMs_ = 0;
    int64_t timeReference_ = -1;
};

}  // namespace kord
