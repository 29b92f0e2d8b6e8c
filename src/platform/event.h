#pragma once
// Manual- and auto-reset events: what the threads wait on.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kord {

class Event {
public:
    explicit Event(bool manualReset, bool initiallySet = false) : manual_(manualReset), set_(initiallySet) {}
    void set();
    void reset();
    // Waits until set; an auto-reset event is cleared by the wait it ends.
    void wait();
    // Returns false on timeout.
    bool waitFor(std::chrono::milliseconds timeout);
    bool isSet() const;

private:
    const bool manual_;
    bool set_;
    mutable std::mutex m_;
    std::condition_variable cv_;
};

}  // namespace kord
