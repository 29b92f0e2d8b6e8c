/*
 * A multi-producer, single-consumer linked queue: head_ is the newest node, swapped in by each
 * post, and tail_ is a dummy whose next node holds the oldest message. A post becomes visible only
 * once link stores its predecessor's next pointer. Because take stops at a missing link, a slow
 * poster holds back the posts after it rather than letting them overtake it. Each post writes to
 * the eventfd, and the consumer clears it.
 */
#include "platform/postqueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>
#include <system_error>

namespace kord {

struct PostQueue::Node {
    std::atomic<Node*> next{nullptr};
    Message msg;
};

PostQueue::PostQueue() : head_(new Node), tail_(head_.load()) {
    efd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (efd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

PostQueue::~PostQueue() {
    Message m;
    while (take(m)) {
    }
    // After the drain, tail_ is the last dummy and the only node left.
    delete tail_;
    if (efd_ >= 0) close(efd_);
}

bool PostQueue::post(Message&& m) noexcept {
    Node* n = new (std::nothrow) Node;
    if (!n) return false;
    n->msg = std::move(m);
    // The exchange fixes this post's place in the one order of all posts.
    link(head_.exchange(n, std::memory_order_acq_rel), n);
    return true;
}

bool PostQueue::postStamped(Message&& m, void (*stamp)(Message&)) noexcept {
    Node* n = new (std::nothrow) Node;
    if (!n) return false;
    n->msg = std::move(m);
    Node* prev;
    {
        // Only the stamp and the exchange: the node is made before, the
        // consumer woken after.
        std::lock_guard g(stampLock_);
        stamp(n->msg);
        prev = head_.exchange(n, std::memory_order_acq_rel);
    }
    link(prev, n);
    return true;
}

void PostQueue::link(Node* prev, Node* n) noexcept {
    prev->next.store(n, std::memory_order_release);
    count_.fetch_add(1, std::memory_order_relaxed);
    uint64_t one = 1;
    // A full counter (never in practice) still leaves the fd readable.
    [[maybe_unused]] ssize_t r = write(efd_, &one, sizeof one);
}

bool PostQueue::take(Message& out) {
    Node* next = tail_->next.load(std::memory_order_acquire);
    if (!next) return false;
    out = std::move(next->msg);
    delete tail_;
    tail_ = next;
    count_.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool PostQueue::wait(std::chrono::milliseconds timeout) {
    if (tail_->next.load(std::memory_order_acquire)) return true;
    pollfd p{efd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(timeout.count()));
    // Reading the eventfd resets its counter to zero, so one read clears any number of wake-ups;
    // messages posted after the read write to it again.
    clearNotify();
    return r > 0;
}

void PostQueue::clearNotify() {
    uint64_t v;
    [[maybe_unused]] ssize_t r = read(efd_, &v, sizeof v);
}

PostQueue& mainQueue() {
    static PostQueue q;
    return q;
}

}  // namespace kord
