#include "processing/mainthread.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/dispatcher.h"

namespace kord {

namespace {

// Calls waiting for the main thread, by the number their message carries. A
// message that is dropped unhandled leaves its call here, never in the way of
// later calls.
struct PendingCalls {
    std::mutex m;
    std::unordered_map<int32_t, std::function<void()>> calls;
    int32_t next = 0;
};

PendingCalls& pending() {
    static PendingCalls p;
    return p;
}

}  // namespace

void installMainThreadCalls() {
    dispatcher().on(MessageId::MainThreadCall, [](Message& m) {
        std::function<void()> call;
        {
            PendingCalls& p = pending();
            std::lock_guard g(p.m);
            auto it = p.calls.find(m.target);
            if (it == p.calls.end()) return;
            call = std::move(it->second);
            p.calls.erase(it);
        }
        call();
    });
}

bool runOnMainThread(std::function<void()> call) {
    PendingCalls& p = pending();
    Message m;
    m.id = MessageId::MainThreadCall;
    try {
        std::lock_guard g(p.m);
        m.target = p.next++;
        p.calls.emplace(m.target, std::move(call));
    } catch (...) {
        return false;
    }
    const int32_t id = m.target;
    if (mainQueue().post(std::move(m))) return true;
    std::lock_guard g(p.m);
    p.calls.erase(id);
    return false;
}

void showException(const std::string& text) {
    // Raised inside a queued call, the error takes the same road as any error
    // of a main-thread handler.
    runOnMainThread([text] { throw std::runtime_error(text); });
}

void postNotice(const Notice& n) {
    runOnMainThread([n] { showNotice(n); });
}

}  // namespace kord
