#pragma once
// CleanupThread: deletes recordings that started more than cfg.cleanupdays
// whole days ago: for each such descriptor (".kord", found by walking the data
// folder) the audio file it names and the descriptor itself. One pass runs at
// most once a day: when the compression queue signals the cleanup event after
// a conversion, and also once a day without it, so that a recorder whose
// output needs no conversion still keeps to the age limit. A limit of 0 turns
// the cleanup off.
//
// Time comes from kord::clock(); tests drive a pass by moving a ManualClock and
// signalling the event.
//
// Threads: the constructor, SetLastCleanup, Start, WaitFor and the destructor
// are for the main thread (the owner); Terminate and the event may be used from
// any thread. The passes run on the thread's own, at the lowest priority.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/datetime.h"
#include "platform/event.h"

namespace kord {

class CleanupThread {
public:
    // Created suspended. `cleanupevent` is the auto-reset event that requests a
    // pass (shared with the compression queue). `recheck` is the longest real
    // time the thread sleeps before it looks at the clock again on its own.
    explicit CleanupThread(std::shared_ptr<Event> cleanupevent,
                           std::chrono::milliseconds recheck = std::chrono::hours(1));
    // Terminate, wake and wait, when the owner has not done so.
    ~CleanupThread();
    CleanupThread(const CleanupThread&) = delete;
    CleanupThread& operator=(const CleanupThread&) = delete;

    // Before Start: the owner sets it to now minus one day, so that the first
    // request cleans at once.
    void SetLastCleanup(TDateTime t) { lastcleanup_.store(t); }
    TDateTime lastcleanup() const { return lastcleanup_.load(); }
    void Start();
    // Asks the thread to end; it notices while waiting (signal the event) and
    // between two directory entries of a pass.
    void Terminate() { terminated_.store(true); }
    void WaitFor();
    // Recordings deleted in the current or last pass.
    int deleted() const { return deleted_.load(); }

private:
    void Execute();
    void Pass();
    void Scan(std::string folder, bool recursive);
    void handleDescriptor(const std::string& path, int limit, TDateTime now);
    std::chrono::milliseconds nextWait() const;

    std::shared_ptr<Event> cleanupevent_;
    std::chrono::milliseconds recheck_;
    std::atomic<TDateTime> lastcleanup_{0};
    std::atomic<int> deleted_{0};
    std::atomic<bool> terminated_{false};
    std::thread thread_;
    // The data and recording folders of the current pass (cleanup thread only).
    std::string datapath_;
    std::vector<std::string> folders_;
    int cleanupdays_ = 0;
};

}  // namespace kord
