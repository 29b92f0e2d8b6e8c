#pragma once
// A card's storage thread: it takes what the capture side queued and hands it
// to the channels, where the files are written, so the capture side never waits
// for a disk. It wakes on the wake-up every card of the process shares
// ("getbuffer"), or after a fixed interval when none came, runs the card's
// drain, and resets the wake-up. Asked to stop, it drains once more, so what
// was captured before the stop is still delivered.
//
// Threads: start and stop run on the thread that owns the card's state; the
// drain runs on the storage thread only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/event.h"

namespace kord {

class StorageThread {
public:
    StorageThread() = default;
    ~StorageThread() { stop(); }
    StorageThread(const StorageThread&) = delete;
    StorageThread& operator=(const StorageThread&) = delete;

    // Starts the thread (one step above normal priority); nothing when it runs.
    void start(std::function<void()> drain, std::chrono::milliseconds wake);
    // Asks it to end, wakes it, waits for its last drain; nothing when stopped.
    void stop();
    bool running() const { return thread_.joinable(); }
    // Rounds of its loop since the object was made, across starts and stops;
    // one that stops growing while the thread runs is stuck in its drain (a
    // disk that hangs). Any thread.
    uint64_t passes() const { return passes_.load(std::memory_order_relaxed); }

    // The wake-up every storage thread of the process shares.
    static Event& bufevent();

private:
    void loop();

    std::function<void()> drain_;
    std::chrono::milliseconds wake_{40};
    std::atomic<bool> terminate_{false};
    std::atomic<uint64_t> passes_{0};
    std::thread thread_;
};

}  // namespace kord
