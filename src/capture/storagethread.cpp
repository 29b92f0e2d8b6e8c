/*
 * Runs the drain on its own thread, waking on the shared event or after wake_, until stop sets
 * terminate_ and signals.
 */
#include "capture/storagethread.h"

#include "platform/threads.h"

namespace kord {

Event& StorageThread::bufevent() {
    static Event e(true, false);
    return e;
}

void StorageThread::start(std::function<void()> drain, std::chrono::milliseconds wake) {
    if (thread_.joinable()) return;
    drain_ = std::move(drain);
    wake_ = wake;
    // Cleared before the thread starts, so a flag left by an earlier stop does not end the new
    // loop at once.
    terminate_ = false;
    thread_ = std::thread([this] {
        setCurrentThreadName("kord-storage");
        setCurrentThreadPriority(ThreadPriority::AboveNormal);
        loop();
    });
}

void StorageThread::stop() {
    if (!thread_.joinable()) return;
    terminate_ = true;
    bufevent().set();
    thread_.join();
    drain_ = nullptr;
}

void StorageThread::loop() {
    while (!terminate_) {
        bufevent().waitFor(wake_);
        drain_();
        bufevent().reset();
        passes_.fetch_add(1, std::memory_order_relaxed);
    }
    // The last pass also drains what was captured before the stop.
    drain_();
}

}  // namespace kord
