#pragma once
// The card-level operations the rest of the recorder uses, whichever capture
// edition provides the cards: starting and closing every card, counting and
// naming inputs, and the mixer and volume operations. One instance per run,
// owned by whoever owns the engine.
//
// Threads: main thread only.
#include <string>
#include <vector>

#include "config/config.h"
#include "recording/capturedevice.h"

namespace kord {

// How one card is doing, for the status, the metrics and the watchdog.
struct CardHealth {
    std::string name;
    bool running = false;    // started, its storage thread running
    bool available = false;  // running and not lost (its driver or server answers)
    int rate = 0;            // Hz the hardware runs at
    uint64_t lostPeriods = 0;  // periods or blocks the capture side had to drop
    // Passes its storage thread has made: the watchdog pings only while it grows.
    uint64_t storagePasses = 0;
};

class CaptureModule {
public:
    static constexpr int kMaxCards = 256;

    virtual ~CaptureModule() = default;

    // Starts every card; false when no card could be found at all.
    virtual bool startsoundcards() = 0;
    // Empties every device's channel list, then stops and frees every device.
    virtual void closesoundcards() = 0;
    // Stops every card that no configured channel row names.
    virtual void stopunusedcards() = 0;
    virtual void startcard(int card) = 0;
    // Tries once more to start the card named `name` that is not in the table
    // (its driver failed at start-up, its device was not plugged in); on
    // success it takes the next free card number, which is returned. -1 when
    // it is still not here (said once, by whoever failed first). The default
    // never finds one.
    virtual int retrycard(const std::string& /*name*/) { return -1; }
    // Stops card `card`, sets it to `rate` Hz (16-bit mono capture format) and
    // starts it again; its channels rebuild their writers for the rate and
    // those that were recording resume. Raises std::runtime_error when the
    // edition cannot change a card's rate.
    virtual void setrate(int card, int rate);
    // Automatic gain control on every device, where the edition has it.
    virtual void setagc(bool /*on*/) {}

    virtual int cardcount() const = 0;
    // The device of a card, or null for an empty slot.
    virtual TCaptureDevice* capture(int card) const = 0;
    virtual std::string cardname(int card) const = 0;
    // The card's health; the default knows only whether it is in the table.
    virtual CardHealth cardhealth(int card) const {
        CardHealth h;
        TCaptureDevice* d = capture(card);
        h.name = cardname(card);
        h.running = h.available = d != nullptr;
        h.rate = d ? d->devicerate.load() : 0;
        return h;
    }

    virtual int inputcount(TCaptureDevice* device, bool stereo) const = 0;
    virtual std::string inputname(TCaptureDevice* device, int input, bool stereo) const = 0;
    // The inputs a configured row may name, and the name of its input.
    virtual int rowinputcount(const channel& row) const {
        TCaptureDevice* d = row.card >= 0 && row.card < kMaxCards ? capture(row.card) : nullptr;
        return d ? inputcount(d, row.stereo) : 0;
    }
    virtual std::string rowinputname(const channel& row) const {
        TCaptureDevice* d = row.card >= 0 && row.card < kMaxCards ? capture(row.card) : nullptr;
        return d ? inputname(d, row.chnum, row.stereo) : std::string();
    }

    // Mixer and volume: inert unless the edition has a real mixer.
    virtual bool hasmixer(TCaptureDevice*) const { return false; }
    virtual int mixerlinecount(TCaptureDevice*) const { return 0; }
    virtual std::string mixerlinename(TCaptureDevice*, int) const { return {}; }
    virtual void selectmixerline(TCaptureDevice* d, int line) {
        if (d) d->selectedline = line;
    }
    virtual void refreshmixer(TCaptureDevice*) {}
    virtual void getvolumes(TCaptureDevice* d, int& left, int& right) const {
        left = d ? d->leftvolume : 0;
        right = d ? d->rightvolume : 0;
    }
    virtual int getvolume(TCaptureDevice* d, int) const { return d ? d->leftvolume : 0; }
    virtual void setvolume(TCaptureDevice*, int, int) {}
    // A channel's stored volume taken from its device: only a device with a
    // mixer that answers has a volume to give; otherwise `volume` keeps what
    // it holds (a device without one must not turn the user's volume into 0
    // for the next run). True when it was read.
    virtual bool readvolume(TCaptureDevice* d, int input, int32_t& volume) const {
        if (!d || !hasmixer(d)) return false;
        volume = getvolume(d, input);
        return true;
    }
};

}  // namespace kord
