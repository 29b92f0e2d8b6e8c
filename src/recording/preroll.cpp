#include "recording/preroll.h"

#include <algorithm>
#include <cstring>

namespace kord {

void PreRoll::resize(size_t bytes) {
    clear();
    if (bytes == capacity_) return;
    ring_.reset();  // the old ring goes before the new one is taken
    capacity_ = 0;
    if (bytes == 0) return;
    ring_.reset(new uint8_t[bytes]);  // left untouched until audio fills it
    capacity_ = bytes;
}

void PreRoll::push(const uint8_t* p, size_t n) {
    if (capacity_ == 0 || n == 0) return;
    if (n >= capacity_) {
        // Only the newest capacity_ bytes of this piece can stay.
        std::memcpy(ring_.get(), p + (n - capacity_), capacity_);
        head_ = 0;
        filled_ = capacity_;
        return;
    }
    const size_t first = std::min(n, capacity_ - head_);
    std::memcpy(ring_.get() + head_, p, first);
    std::memcpy(ring_.get(), p + first, n - first);
    head_ = (head_ + n) % capacity_;
    filled_ = std::min(capacity_, filled_ + n);
}

const uint8_t* PreRoll::take() {
    if (filled_ == 0) return ring_.get();
    // The oldest byte sits at head_ once the ring went round, else at 0.
    const size_t oldest = filled_ == capacity_ ? head_ : 0;
    std::rotate(ring_.get(), ring_.get() + oldest, ring_.get() + capacity_);
    head_ = filled_ % capacity_;
    return ring_.get();
}

}  // namespace kord
