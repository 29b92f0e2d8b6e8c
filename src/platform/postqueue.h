#pragma once
// The main-thread post queue: how every worker reaches the user-interface
// thread. Posting never blocks and never waits for the consumer (one node
// allocation and one atomic exchange; a wake-up byte on an eventfd). Messages
// from all threads are taken in the order their posts happened, so a descriptor
// posted at the start of a recording on the main thread and its final form
// posted later from a storage thread are written in that order.
//
// Messages carry owned values: the log line or
// descriptor path is a std::string, the descriptor record its raw bytes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kord {

// The kinds of message the main thread handles, each with what it carries.
// Messages never leave the process, so only the names matter.
enum class MessageId : int32_t {
    DrawStatus,      // target: channel int_id, value: status 0/1/2
    Logging,         // text: the log line
    CreateKORDFile,  // record: descriptor bytes, text: descriptor path
    WriteKORDFile,   // as CreateKORDFile, and the path goes to the compression queue
    // text: descriptor path. Deletes a descriptor on the main thread, after the
    // writes posted before it, so a too-short recording's descriptor cannot be
    // written again by a post still waiting in the queue.
    DeleteKORDFile,
    // value: how it ended (FinishOutcome), record: descriptor bytes as
    // finished, text: descriptor path. A recording finished (recording/finished.h).
    RecordingFinished,
    // A call queued for the main thread (processing/mainthread.h).
    MainThreadCall,
    // The update check's worker is done (access/vinfodownload.h).
    VersionCheckDone,
    // target: the timer's id. A scheduler timer fired (scheduler/wtimer.h).
    TimerFired,
};

struct Message {
    MessageId id{};
    int32_t target = 0;  // what the message is about: a channel, a worker, a call
    int32_t value = 0;   // its status or error code
    std::string text;
    std::vector<uint8_t> record;
    // A log line (Logging): when it was logged, in the wall clock's ticks since
    // the epoch; the main thread makes the line's date and time from it.
    int64_t time = 0;
};

class PostQueue {
public:
    PostQueue();
    ~PostQueue();
    PostQueue(const PostQueue&) = delete;
    PostQueue& operator=(const PostQueue&) = delete;

    // Any thread. Never blocks. Returns false only when memory for the node
    // cannot be had; the message is then dropped and the caller decides.
    bool post(Message&& m) noexcept;
    // Any thread but a real-time one: as post(), and `stamp` writes the
    // message's time just before it takes its place in the order of all
    // posts, under a lock every stamped post shares. So times stamped this
    // way never go backwards in the order the consumer takes them (unless
    // the clock itself is set back), whichever threads post them.
    bool postStamped(Message&& m, void (*stamp)(Message&)) noexcept;

    // Consumer thread only (the main thread). Takes the oldest message.
    bool take(Message& out);
    // Consumer thread only. Waits until a message may be pending or the
    // timeout passes; returns true when woken by a post.
    bool wait(std::chrono::milliseconds timeout);
    // Readable while posts are pending: lets an event loop (Qt, poll) watch it.
    int notifyFd() const { return efd_; }
    // Consumer thread only: clears the readable state of notifyFd().
    void clearNotify();

    // Approximate number of messages waiting (for diagnostics and tests).
    size_t pending() const { return count_.load(std::memory_order_relaxed); }

private:
    struct Node;
    std::atomic<Node*> head_;  // last node posted (producers)
    Node* tail_;               // consumed dummy (consumer)
    std::atomic<size_t> count_{0};
    std::mutex stampLock_;  // stamp and place of a stamped post, taken together
    int efd_ = -1;
    void link(Node* prev, Node* n) noexcept;
};

// The queue of the main thread.
PostQueue& mainQueue();

}  // namespace kord
