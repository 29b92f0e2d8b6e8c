#pragma once
// CleanupThread: decides when the cleanup runs; what a pass deletes is in
// cleanuppass.h (the age rule, the space rules, protected recordings).
//
// The age rule runs in the daily pass, at most once a day: when the
// compression queue signals the cleanup event after a conversion, and also
// once a day without it, so that a recorder whose output needs no conversion
// still keeps to the age limit. It logs "Cleanup started..." and "Cleanup
// finished. Deleted N recordings". The space rules run in the daily pass too,
// and between two daily passes whenever a recording folder's file system has
// less room than the settings ask (looked at on every wake, which is after
// each conversion and at least every five minutes while that rule is set; a
// pass for it at most every five minutes by the clock), or an hour has gone
// by with the size rule set; such a pass logs only what it deletes. With
// every rule off (0) no pass runs.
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

#include "config/config.h"
#include "platform/datetime.h"
#include "platform/event.h"
#include "platform/freespace.h"

namespace kord {

class CleanupThread {
public:
    // Created suspended. `cleanupevent` is the auto-reset event that requests a
    // pass (shared with the compression queue). `recheck` is the longest real
    // time the thread sleeps before it looks at the clock again on its own.
    // `space` answers how much room a folder's file system has (the
    // system's when null).
    explicit CleanupThread(std::shared_ptr<Event> cleanupevent,
                           std::chrono::milliseconds recheck = std::chrono::hours(1),
                           std::shared_ptr<const FreeSpace> space = nullptr);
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
    void SpacePass(const CfgSnapshot& snap);
    std::chrono::milliseconds nextWait(bool roomRule) const;

    std::shared_ptr<Event> cleanupevent_;
    std::chrono::milliseconds recheck_;
    std::shared_ptr<const FreeSpace> space_;
    std::atomic<TDateTime> lastcleanup_{0};
    std::atomic<int> deleted_{0};
    std::atomic<bool> terminated_{false};
    std::thread thread_;
    TDateTime lastspace_ = 0;  // start of the last pass with the space rules (cleanup thread only)
};

}  // namespace kord
