#pragma once
// The last few seconds a voice-activated channel heard while it waited for
// its threshold: a ring of whole frames, so that the file that opens when the
// level rises begins with the syllable that raised it, not after it.
//
// Memory: `size` bytes are taken by resize() (the channel calls it when its
// pre-roll setting or its format changes, never on the capture driver's
// thread) and kept until the next resize; push() and take() only copy and
// move bytes in place. Pages the ring never filled cost no memory.
//
// Threads: none of its own; its channel uses it under its card's
// channel-list lock.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kord {

class PreRoll {
public:
    // Holds at most `bytes` (0: nothing at all, and no memory), emptied.
    // `bytes` is a whole number of frames; so is every push.
    void resize(size_t bytes);
    size_t capacity() const { return capacity_; }
    // Bytes held, at most capacity().
    size_t size() const { return filled_; }
    void clear() {
        head_ = 0;
        filled_ = 0;
    }
    // Appends `n` bytes, the oldest going once the ring is full.
    void push(const uint8_t* p, size_t n);
    // The bytes held, oldest first, as one stretch (the ring is turned in
    // place); valid until the next push, resize or clear.
    const uint8_t* take();

private:
    std::unique_ptr<uint8_t[]> ring_;
    size_t capacity_ = 0;
    size_t head_ = 0;  // where the next byte goes
    size_t filled_ = 0;
};

}  // namespace kord
