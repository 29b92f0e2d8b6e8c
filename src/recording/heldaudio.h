#pragma once
// Captured audio that a file writer may keep pointing at after its write
// returned, instead of copying it: a pooled block of the capture side. Every
// writer that keeps a piece of the block keeps its hold, and lets go once the
// piece is in the file; the block goes back to its pool when its last holder
// (the capture side itself among them) lets go.
//
// Threads: holders keep and let go on any thread (the storage thread writes,
// the main thread finishes a recording); `back` then runs on the thread of the
// last one, so it must be as safe there as the pool's push is.
#include <atomic>
#include <cstdint>

namespace kord {

struct HeldAudio {
    std::atomic<int32_t> holders{0};
    void (*back)(HeldAudio*) = nullptr;  // the last holder let go

    void keep() noexcept { holders.fetch_add(1, std::memory_order_relaxed); }
    void letGo() noexcept {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) back(this);
    }
};

}  // namespace kord
