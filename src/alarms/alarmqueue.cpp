/*
 * A bounded queue guarded by one mutex and one condition variable, which the pushers, the taking
 * worker and its sleeps all share.
 */
#include "alarms/alarmqueue.h"

namespace kord {

bool AlarmQueue::push(AlarmDelivery d) {
    bool firstDrop = false;
    {
        std::lock_guard g(m_);
        // After stop, pushes are discarded and report no drop.
        if (stopped_) return false;
        if (waiting_.size() >= capacity_) {
            waiting_.pop_front();
            firstDrop = !dropping_;
            dropping_ = true;
        }
        waiting_.push_back(std::move(d));
    }
    cv_.notify_all();
    return firstDrop;
}

std::optional<AlarmDelivery> AlarmQueue::take() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return stopped_ || !waiting_.empty(); });
    // Stop takes precedence over waiting alarms: they are never handed out.
    if (stopped_) return std::nullopt;
    AlarmDelivery d = std::move(waiting_.front());
    waiting_.pop_front();
    // Ending the spell here lets the next overflow be reported again.
    if (waiting_.empty()) dropping_ = false;
    return d;
}

bool AlarmQueue::sleepUnlessStopped(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    // Pushes also wake this wait, but the predicate sends it back to sleep until stop or the
    // timeout.
    return cv_.wait_for(lock, d, [this] { return stopped_; });
}

void AlarmQueue::stop() {
    {
        std::lock_guard g(m_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool AlarmQueue::stopped() {
    std::lock_guard g(m_);
    return stopped_;
}

}  // namespace kord
