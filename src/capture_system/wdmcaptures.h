#pragma once
// The card table of the system-audio edition: the enumeration of capture
// devices (entry 0 the default device, which is not started as a card of its
// own), one stereo capture device per other entry, in order, and the mixer
// operations on each card's mixer. Inputs of a card: 0 left, 1 right, 2 both
// channels as mono; a stereo channel takes the stereo stream ("Left + Right").
//
// The system's mixer is left as it is unless the user changes a line or a
// volume in KORD: starting reads the line and the volumes, selecting the line
// already in use or setting the volume an input already has writes nothing.
//
// Threads: main thread only (the automatic gain runs on each card's capture
// thread through the card's mixer, which serialises its own calls).
#include <string>
#include <vector>

#include "capture/cardtable.h"
#include "capture_system/pcmdevices.h"
#include "capture_system/wcapture.h"

namespace kord::wdm {

class WdmCaptures final : public CardTable {
public:
    WdmCaptures() = default;
    ~WdmCaptures() override;

    bool startsoundcards() override;
    // A capture device that was not there (or failed) at start-up, by the
    // name its card had: the devices are listed anew.
    int retrycard(const std::string& name) override;
    int inputcount(TCaptureDevice* device, bool stereo) const override;
    std::string inputname(TCaptureDevice* device, int input, bool stereo) const override;
    // A device that went away is still running (its storage thread runs and
    // it is reopened) but not available.
    CardHealth cardhealth(int card) const override;
    int rowinputcount(const channel& row) const override;
    std::string rowinputname(const channel& row) const override;

    bool hasmixer(TCaptureDevice* d) const override;
    int mixerlinecount(TCaptureDevice* d) const override;
    std::string mixerlinename(TCaptureDevice* d, int line) const override;
    void selectmixerline(TCaptureDevice* d, int line) override;
    void refreshmixer(TCaptureDevice* d) override;
    void getvolumes(TCaptureDevice* d, int& left, int& right) const override;
    int getvolume(TCaptureDevice* d, int input) const override;
    bool readvolume(TCaptureDevice* d, int input, int32_t& volume) const override;
    // Writes only a volume the input does not already have.
    void setvolume(TCaptureDevice* d, int input, int value) override;

    TSCapture* device(int card) const { return static_cast<TSCapture*>(slot(card)); }
    // The enumeration table of the last start.
    const std::vector<PcmDevice>& enumeration() const { return table_; }

private:
    // Starts a listed device as the next card; a retry that fails says nothing.
    bool startDevice(const PcmDevice& pcm, bool retry);
    bool passOver(const std::exception& e) const override;
    static TAudioMixer* mixerOf(TCaptureDevice* d);
    // Points a new card at its recording line, reading the mixer only.
    void takeline(TSCapture& dev, int card, const std::string& name);

    std::vector<PcmDevice> table_;
};

// The name of a mono input (0 left, 1 right, 2 the mix), or of the stereo one.
std::string wdmInputName(int input, bool stereo);

}  // namespace kord::wdm
