/*
 * Tracks which recordings are in use in a process-wide set of normalised descriptor paths, all
 * guarded by one mutex. A claim adds its key to the set, and a waiting claim first blocks until no
 * holder is left. The destructor removes the key only if that claim holds it, then wakes every
 * waiter.
 */
#include "recording/inuse.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

namespace kord {

namespace {

std::mutex lock_;
std::condition_variable released_;
std::set<std::string> claimed;

// The same descriptor reached by different spellings ("a//b", "a/./b") is one
// recording.
std::string keyOf(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

RecordingClaim::RecordingClaim(const std::string& descpath, Mode mode) : key_(keyOf(descpath)) {
    std::unique_lock lk(lock_);
    // In Try mode, an existing key makes insert fail, so held_ stays false.
    if (mode == Mode::Wait) released_.wait(lk, [&] { return !claimed.count(key_); });
    held_ = claimed.insert(key_).second;
}

RecordingClaim::~RecordingClaim() {
    if (!held_) return;
    {
        std::lock_guard lk(lock_);
        claimed.erase(key_);
    }
    // Every waiter wakes and checks again for its own key.
    released_.notify_all();
}

bool RecordingClaim::busy(const std::string& descpath) {
    std::lock_guard lk(lock_);
    return claimed.count(keyOf(descpath)) > 0;
}

}  // namespace kord
