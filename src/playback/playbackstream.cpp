/*
 * Holds decoded frames in kept_, which starts at frame base_. The output's read() takes frames
 * from read_ on, and audioAt() copies them from a play point for the spectrum view. Both call
 * fill() to decode ahead and drop frames from the front. seekMs() empties the window and moves
 * both positions.
 */
#include "playback/playbackstream.h"

#include <algorithm>
#include <cstring>

namespace kord {

PlaybackStream::PlaybackStream(const std::string& path)
    : decoder_(std::make_unique<AudioDecoder>(path)),
      rate_(decoder_->rate()),
      channels_(decoder_->channels()),
      durationMs_(decoder_->durationMs()) {}

void PlaybackStream::fill(int64_t until) {
    const auto ch = static_cast<size_t>(channels_);
    // Decodes 4096 frames at a time and shrinks kept_ to what was read. A read of 0 sets ended_,
    // so later calls decode nothing more.
    while (!ended_ && base_ + static_cast<int64_t>(kept_.size() / ch) < until) {
        const int chunk = 4096;
        const size_t at = kept_.size();
        kept_.resize(at + chunk * ch);
        const int got = decoder_->read(kept_.data() + at, chunk);
        kept_.resize(at + static_cast<size_t>(got) * ch);
        if (got == 0) ended_ = true;
    }
}

int64_t PlaybackStream::read(char* data, int64_t max) {
    std::lock_guard g(lock_);
    // Rounds down to whole frames: a stereo frame is 4 bytes, so max 10 gives 2 frames, which is 8
    // bytes.
    const int64_t frames = max / blockAlign();
    if (frames <= 0) return 0;
    fill(read_ + frames);
    const int64_t keptEnd = base_ + static_cast<int64_t>(kept_.size()) / channels_;
    const int64_t n = std::clamp<int64_t>(keptEnd - read_, 0, frames);
    std::memcpy(data, kept_.data() + (read_ - base_) * channels_, static_cast<size_t>(n * blockAlign()));
    read_ += n;
    // Without a look from the spectrum view, what the output took more than
    // two seconds ago is certainly heard.
    const int64_t old = read_ - 2 * static_cast<int64_t>(rate_) - base_;
    // Keeps two seconds behind read_: at 48 kHz, with read_ 100000 and base_ 0, the first 4000
    // frames are erased.
    if (old > 0) {
        kept_.erase(kept_.begin(), kept_.begin() + old * channels_);
        base_ += old;
    }
    return n * blockAlign();
}

bool PlaybackStream::atEnd() const {
    std::lock_guard g(lock_);
    // True only once the decoder has ended and the output has taken every kept frame.
    return ended_ && read_ >= base_ + static_cast<int64_t>(kept_.size()) / channels_;
}

void PlaybackStream::seekMs(int64_t ms) {
    std::lock_guard g(lock_);
    ms = std::clamp<int64_t>(ms, 0, std::max<int64_t>(durationMs_, 0));
    decoder_->seekMs(ms);
    kept_.clear();
    // Both positions start at the frame for ms: 1500 ms at 44100 Hz is frame 66150.
    base_ = read_ = ms * rate_ / 1000;
    ended_ = false;
}

int64_t PlaybackStream::readFrame() const {
    std::lock_guard g(lock_);
    return read_;
}

std::vector<uint8_t> PlaybackStream::audioAt(int64_t from, int64_t bytes) {
    std::lock_guard g(lock_);
    // Frames before base_ have been erased and cannot be shown.
    if (from < base_) return {};
    const int64_t frames = bytes / blockAlign();
    fill(from + frames);
    // What lies before the play point has been heard: let it go, but never
    // what the output has not taken yet.
    const int64_t drop = std::min(from, read_) - base_;
    // Frames the output has not taken yet stay, even when from lies past read_.
    if (drop > 0) {
        kept_.erase(kept_.begin(), kept_.begin() + drop * channels_);
        base_ += drop;
    }
    const int64_t keptEnd = base_ + static_cast<int64_t>(kept_.size()) / channels_;
    // n is 0 when from lies past everything kept, as after the end.
    const int64_t n = std::clamp<int64_t>(keptEnd - from, 0, frames);
    std::vector<uint8_t> out(static_cast<size_t>(n * blockAlign()));
    if (n > 0) std::memcpy(out.data(), kept_.data() + (from - base_) * channels_, out.size());
    return out;
}

}  // namespace kord
