#pragma once
// The card table both capture editions share: up to 256 started devices in
// consecutive card numbers, their names and identifiers, the devices that
// could not be started and why, and the card-level operations that do not
// depend on the kind of device (closing every card, stopping the unused ones,
// starting one). Each edition says how its cards are found and made.
//
// Threads: main thread only.
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording/capturemodule.h"

namespace kord {

// A device the card table can start and stop.
class TCardDevice : public TCaptureDevice {
public:
    // Begins capturing; nothing when already running.
    virtual void startcapture() = 0;
    // Ends capturing, delivering what was captured; nothing when stopped.
    virtual void stopcapture() = 0;
    // Restarts the device at another rate, resuming the channels that recorded.
    virtual void setrate(int rate, int bits) = 0;
    // After the device restarted at another rate: each armed channel is armed
    // again, starting a new file. The channel-list lock must not be held:
    // arming hands the channels what was captured first, which takes it on
    // the storage thread.
    void resumeRecordings();

    // Whether the device adjusts its recording level itself (read by its own
    // threads, set from the main thread).
    std::atomic<bool> autogain{false};
};

class CardTable : public CaptureModule {
public:
    ~CardTable() override;

    void closesoundcards() override;
    // Stops every card that no configured channel row records from (a row
    // naming a card records from it only when the names agree: a row waiting
    // for its card does not keep whatever card now has its number running).
    void stopunusedcards() override;
    void startcard(int card) override;
    void setrate(int card, int rate) override;
    void setagc(bool on) override;
    int cardcount() const override { return cardcount_; }
    TCaptureDevice* capture(int card) const override { return slot(card); }
    std::string cardname(int card) const override;
    // The device identifier of a card (empty when the edition has none).
    std::string cardid(int card) const;

    // The devices the last start could not start: name, the error text, and
    // the device's own reason when it gave one.
    struct Failure {
        std::string name, error, reason;
    };
    const std::vector<Failure>& failures() const { return failures_; }

protected:
    TCardDevice* slot(int card) const {
        return card >= 0 && card < kMaxCards ? captures_[static_cast<size_t>(card)].get() : nullptr;
    }
    // Empties the table before the cards are started anew.
    void clearCards();
    // Makes the next card: `make(card)` creates and starts its device. On
    // success the card gets the next number and the log line "Card N: name, "
    // + `describe(device)`; an error frees what was made, is logged as "Could
    // not start " + name + ", " + the error, and the card number is not used.
    // A `retry` of a card that failed before fails without a word (that was
    // said the first time). True when the card started.
    bool addCard(const std::string& name, const std::string& id,
                 const std::function<std::unique_ptr<TCardDevice>(int card)>& make,
                 const std::function<std::string(TCardDevice&)>& describe, bool retry = false);
    // What a device said about a failure beyond the error text; none by default.
    virtual std::string failureReason(const std::exception&) const { return {}; }
    // Whether a device that failed that way is no device at all and is passed
    // over without a word (none by default: every failure is reported).
    virtual bool passOver(const std::exception&) const { return false; }
    // Called by closesoundcards after every device is freed.
    virtual void cardsClosed() {}

private:
    std::array<std::unique_ptr<TCardDevice>, kMaxCards> captures_;
    std::vector<std::string> cardnames_, cardids_;
    std::vector<Failure> failures_;
    int cardcount_ = 0;
};

}  // namespace kord
