#pragma once
// The pool of empty blocks: a lock-free stack for the threads that give blocks
// back (the storage thread, or whichever let go of a block last) and one that
// takes them (the host's thread). Last
// in, first out: the block just written to disk is the next one filled, so a
// running card keeps touching the same few blocks. A first-in-first-out pool
// would walk through all of them, faulting in the whole pool and missing the
// caches on every period.
//
// The link lives in the first bytes of each free block, so pushing and popping
// never allocate. With a single popper a popped block cannot come back while
// the popper still looks at it, so the stack has no ABA problem.
#include <atomic>
#include <cstddef>

namespace kord {

class BlockStack {
public:
    // Any thread.
    void push(std::byte* block) {
        Node* n = reinterpret_cast<Node*>(block);
        n->next = head_.load(std::memory_order_relaxed);
        while (
            !head_.compare_exchange_weak(n->next, n, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }
    // Any one consumer thread. Null when empty.
    std::byte* pop() {
        Node* h = head_.load(std::memory_order_acquire);
        while (h && !head_.compare_exchange_weak(h, h->next, std::memory_order_acquire,
                                                 std::memory_order_acquire)) {
        }
        return reinterpret_cast<std::byte*>(h);
    }

private:
    struct Node {
        Node* next;
    };
    std::atomic<Node*> head_{nullptr};
};

}  // namespace kord
