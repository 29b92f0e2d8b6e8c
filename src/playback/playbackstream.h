#pragma once
// The audio a player sends to its output, in order: decoded on demand, read
// by the output as bytes, and kept from the play point on, so the spectrum
// view can look at what is playing now and just after (up to a second) while
// the output has already taken it.
//
// Threads: read() is called by the audio output (which may run it on its own
// thread); everything else on the user-interface thread. One lock guards it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/audiodecoder.h"

namespace kord {

class PlaybackStream {
public:
    // Opens the file (throws as AudioDecoder does).
    explicit PlaybackStream(const std::string& path);

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    int blockAlign() const { return channels_ * 2; }
    int64_t durationMs() const { return durationMs_; }

    // The output's side: up to `max` bytes of whole frames, 0 at the end.
    int64_t read(char* data, int64_t max);
    bool atEnd() const;
    // Starts again at `ms`; what was kept is dropped.
    void seekMs(int64_t ms);
    // The frame the next read() starts at.
    int64_t readFrame() const;

    // Up to `bytes` of audio from frame `from` on (the play point), decoding
    // ahead when the output has not taken that much yet. Frames before `from`
    // are let go. Empty when `from` lies before what is kept.
    std::vector<uint8_t> audioAt(int64_t from, int64_t bytes);

private:
    // Decodes until frame `until` is kept or the file ends (lock held).
    void fill(int64_t until);

    mutable std::mutex lock_;
    std::unique_ptr<AudioDecoder> decoder_;
    int rate_, channels_;
    int64_t durationMs_;
    std::vector<int16_t> kept_;  // frames [base_, base_ + kept_.size() / channels)
    int64_t base_ = 0;
    int64_t read_ = 0;  // next frame for the output
    bool ended_ = false;
};

}  // namespace kord
