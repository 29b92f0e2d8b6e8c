#include "monitor/watchdog.h"

#include "core/eventlog.h"

namespace kord {

Watchdog::Watchdog(std::chrono::microseconds interval, std::function<void()> ping)
    : interval_(interval), ping_(std::move(ping)) {}

void Watchdog::tick(Clock::time_point now, const std::vector<StorageProgress>& cards) {
    if (!enabled()) return;
    if (pinged_ && now - lastPing_ < interval_ / 4) return;
    std::set<std::string> stuck;
    for (size_t i = 0; i < cards.size(); ++i) {
        // Cards are compared place by place: one that took another's place
        // since (another name there) is new. A card made anew starts its
        // count again, so only an unchanged count is a stall.
        const bool known = i < atLastPing_.size() && atLastPing_[i].card == cards[i].card;
        if (known && cards[i].passes == atLastPing_[i].passes) stuck.insert(cards[i].card);
    }
    for (const std::string& card : stuck)
        if (!stalled_.count(card))
            logevent("Storage thread of card " + card + " makes no progress: the watchdog is no longer fed");
    for (const std::string& card : stalled_) {
        if (stuck.count(card)) continue;
        bool running = false;
        for (const StorageProgress& c : cards) running |= c.card == card;
        // A card that stopped meanwhile says nothing: it did not move.
        if (running) logevent("Storage thread of card " + card + " makes progress again");
    }
    stalled_ = std::move(stuck);
    if (!stalled_.empty()) return;
    ping_();
    pinged_ = true;
    lastPing_ = now;
    atLastPing_ = cards;
}

}  // namespace kord
