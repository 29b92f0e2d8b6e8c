#pragma once
// The service watchdog fed only while the recorder really records: systemd
// restarts a service whose pings stop, and a card whose storage thread is
// stuck (a disk that hangs, a lock never let go) captures into a pool that
// nobody empties. So each ping needs every running card's storage thread to
// have made at least one pass since the one before; while one has not, no
// ping goes out and systemd restarts the service once its interval is over.
//
// Threads: main thread (tick is called about once a second).
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace kord {

// One running card's storage thread: its card's name and the passes it made.
struct StorageProgress {
    std::string card;
    uint64_t passes = 0;
};

class Watchdog {
public:
    using Clock = std::chrono::steady_clock;

    // `interval`: how often systemd wants a ping (zero: no watchdog, tick
    // does nothing); `ping` sends one.
    Watchdog(std::chrono::microseconds interval, std::function<void()> ping);

    // Pings when a quarter of the interval has passed since the last ping
    // (so well within half of it with a tick a second) and every card in
    // `cards` made progress since then. A card not there at the last ping
    // counts as progressing. Logs once when a card stops the pings and once
    // when it moves again.
    void tick(Clock::time_point now, const std::vector<StorageProgress>& cards);

    bool enabled() const { return interval_.count() > 0; }
    // False while a card's storage thread keeps the pings back.
    bool fed() const { return stalled_.empty(); }
    // The cards whose storage thread keeps the pings back.
    const std::set<std::string>& stalled() const { return stalled_; }

private:
    std::chrono::microseconds interval_;
    std::function<void()> ping_;
    bool pinged_ = false;
    Clock::time_point lastPing_{};
    std::vector<StorageProgress> atLastPing_;
    std::set<std::string> stalled_;
};

}  // namespace kord
