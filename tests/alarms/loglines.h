#pragma once
// The event-log lines a test's code posted, collected from the main queue
// (the test thread stands in for the main thread).
#include <string>
#include <vector>

#include "platform/postqueue.h"
#include "process.h"

namespace kord::test {

class LogLines {
public:
    LogLines() {
        collect();
        lines_.clear();
    }
    // Every line posted so far, oldest first.
    const std::vector<std::string>& lines() {
        collect();
        return lines_;
    }
    // Waits until at least `n` lines have been posted.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout) {
        return waitUntil([&] { return lines().size() >= n; }, timeout);
    }

private:
    void collect() {
        Message m;
        while (mainQueue().take(m))
            if (m.id == MessageId::Logging) lines_.push_back(m.text);
    }
    std::vector<std::string> lines_;
};

}  // namespace kord::test
