/*
 * Holds the one listener as a shared pointer to a constant function behind a mutex;
 * tellRecordingNews copies the pointer under the lock and calls it after the lock is released.
 */
#include "recording/recordingnews.h"

#include <memory>
#include <mutex>

namespace kord {

namespace {

std::mutex listenerLock;
std::shared_ptr<const std::function<void(const RecordingNews&)>> listener;

}  // namespace

void setRecordingNewsListener(std::function<void(const RecordingNews&)> l) {
    std::lock_guard g(listenerLock);
    // An empty function is stored as null, so tellRecordingNews then calls nothing.
    listener = l ? std::make_shared<const std::function<void(const RecordingNews&)>>(std::move(l)) : nullptr;
}

void tellRecordingNews(const RecordingNews& news) {
    std::shared_ptr<const std::function<void(const RecordingNews&)>> l;
    {
        std::lock_guard g(listenerLock);
        l = listener;
    }
    // Called outside the lock: the listener may replace itself without deadlock, and a replaced
    // listener stays alive until this call returns.
    if (l) (*l)(news);
}

}  // namespace kord
