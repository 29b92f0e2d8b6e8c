/*
 * Each wait holds the mutex until set_ is seen; set raises the flag under it and notifies after,
 * waking every waiter of a manual event but only one of an auto event.
 */
#include "platform/event.h"

namespace kord {

void Event::set() {
    {
        std::lock_guard g(m_);
        set_ = true;
    }
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard g(m_);
    set_ = false;
}

void Event::wait() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return set_; });
    if (!manual_) set_ = false;
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, timeout, [&] { return set_; })) return false;
    if (!manual_) set_ = false;
    return true;
}

bool Event::isSet() const {
    std::lock_guard g(m_);
    return set_;
}

}  // namespace kord
