/*
 * Implements the card table the capture editions share. addCard fills consecutive slots along with
 * the parallel name and identifier lists. The per-card operations reach devices through slot,
 * which yields null outside the table or for an empty slot. cardcount_ rises only after a card has
 * fully started, so a failed start leaves its number free for the next card. closesoundcards tears
 * the cards down in three passes, so capturing ends before any channel is detached.
 */
#include "capture/cardtable.h"

#include "config/config.h"
#include "core/eventlog.h"
#include "recording/channel.h"

namespace kord {

void TCardDevice::resumeRecordings() {
    // The armed channels are copied under the list lock and started only after it is released,
    // because starting takes that lock on the storage thread.
    std::vector<TChannel*> armed;
    {
        std::lock_guard l(listLock());
        for (TChannel* ch : connected)
            if (ch->recording) armed.push_back(ch);
    }
    for (TChannel* ch : armed) ch->startrecording();
}

CardTable::~CardTable() = default;

void CardTable::clearCards() {
    for (auto& c : captures_) c.reset();
    cardcount_ = 0;
    cardnames_.clear();
    cardids_.clear();
    failures_.clear();
}

bool CardTable::addCard(const std::string& name, const std::string& id,
                        const std::function<std::unique_ptr<TCardDevice>(int)>& make,
                        const std::function<std::string(TCardDevice&)>& describe, bool retry) {
    if (cardcount_ >= kMaxCards) return false;
    auto& slotRef = captures_[static_cast<size_t>(cardcount_)];
    try {
        slotRef = make(cardcount_);
        cardnames_.push_back(name);
        cardids_.push_back(id);
        logevent("Card " + std::to_string(cardcount_) + ": " + name + ", " + describe(*slotRef));
        ++cardcount_;
        return true;
    } catch (const std::exception& e) {
        // A device exists here only when make succeeded and a later step threw; it is stopped
        // before it is freed.
        if (slotRef) slotRef->stopcapture();
        slotRef.reset();
        // Drops a name and identifier already appended for this failed card, so both lists stay as
        // long as cardcount_.
        if (cardnames_.size() > static_cast<size_t>(cardcount_)) {
            cardnames_.resize(static_cast<size_t>(cardcount_));
            cardids_.resize(static_cast<size_t>(cardcount_));
        }
        // A repeated or passed-over failure returns without touching failures_ or the log.
        if (retry || passOver(e)) return false;
        failures_.push_back({name, e.what(), failureReason(e)});
        logevent("Could not start " + name + ", " + e.what());
        // What the device said, on a line of its own after the fixed text.
        if (!failures_.back().reason.empty()) logevent(name + ": " + failures_.back().reason);
        return false;
    }
}

void CardTable::closesoundcards() {
    // Each card stops first, so what it captured up to here still reaches its
    // channels' files; then no channel is served any more.
    for (auto& c : captures_)
        if (c) c->stopcapture();
    for (auto& c : captures_)
        if (c) {
            std::lock_guard g(c->listLock());
            c->connected.clear();
        }
    for (auto& c : captures_) c.reset();
    cardcount_ = 0;
    cardsClosed();
}

void CardTable::stopunusedcards() {
    for (int card = 0; card < cardcount_; ++card) {
        bool used = false;
        // Example: a row for card 1 naming X, while card 1 is now named Y, does not count, so card
        // 1 stops unless another row uses it.
        for (int i = 0; i < cfg.chcount && i < kMaxChannels && !used; ++i)
            used = cfg.channels[i].card == card &&
                   (cfg.channels[i].cardname.empty() || cfg.channels[i].cardname == cardname(card));
        if (!used && slot(card)) slot(card)->stopcapture();
    }
}

void CardTable::startcard(int card) {
    if (TCardDevice* d = slot(card)) d->startcapture();
}

void CardTable::setrate(int card, int rate) {
    if (TCardDevice* d = slot(card)) d->setrate(rate, 16);
}

void CardTable::setagc(bool on) {
    for (int card = 0; card < cardcount_; ++card)
        if (TCardDevice* d = slot(card)) d->autogain = on;
}

std::string CardTable::cardname(int card) const {
    return card >= 0 && card < static_cast<int>(cardnames_.size()) ? cardnames_[static_cast<size_t>(card)]
                                                                   : "";
}

std::string CardTable::cardid(int card) const {
    return card >= 0 && card < static_cast<int>(cardids_.size()) ? cardids_[static_cast<size_t>(card)] : "";
}

}  // namespace kord
