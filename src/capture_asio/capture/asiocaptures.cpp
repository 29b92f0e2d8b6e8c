/*
 * Builds and runs the table of capture cards. startsoundcards scans the driver list and creates
 * one TSCapture per driver that opens and starts, recording each failure with its error text and
 * any reason the driver gave. Cards that start take consecutive slots in captures and cardnames,
 * so a card number need not equal its driver index. closesoundcards empties every card's connected
 * list under its lock before stopping any card, then destroys the cards and the driver list; the
 * destructor runs it too. The input queries hold the card's host lock while they read channel
 * counts and names.
 */
#include "capture_asio/capture/asiocaptures.h"

#include <cstring>

#include "config/config.h"
#include "core/eventlog.h"
#include "core/notice.h"

namespace kord {

AsioCaptures::AsioCaptures(TAsioRegistry registry) : registry_(std::move(registry)) {}

AsioCaptures::~AsioCaptures() { closesoundcards(); }

bool AsioCaptures::startsoundcards() {
    logevent("Audio Devices Enumeration...");
    // Each call builds a new driver list, replacing the one from the previous start.
    driverList_ = std::make_unique<TDavAsioDriverList>(registry_);
    try {
        driverList_->UpdateList();
    } catch (const std::exception& e) {
        // A malformed entry ends the scan; the drivers before it stay usable.
        logevent(std::string("Driver registry: ") + e.what());
    }
    // Only an empty list fails here; if drivers are found but none starts, the method still
    // returns true with cardcount_ at 0.
    if (driverList_->Count() == 0) {
        showNotice({"Could not locate active audio devices.",
                    "KORD could not locate any ASIO drivers. Please try to use DirectSound version",
                    NoticeKind::Error});
        logevent("Check the audio devices and restart KORD");
        return false;
    }
    logevent("Starting Sound Cards...");
    cardcount_ = 0;
    cardnames.clear();
    failures_.clear();
    const int rate = cfgRate();
    // Drivers beyond kMaxCards started cards are never tried.
    for (int d = 0; d < driverList_->Count() && cardcount_ < kMaxCards; ++d) {
        const std::string name = driverList_->GetItem(d).Name();
        try {
            // The slot is cardcount_, not d: if driver 0 fails and driver 1 starts, driver 1
            // becomes card 0.
            captures[static_cast<size_t>(cardcount_)] = std::make_unique<TSCapture>(d, rate, registry_);
            TSCapture& dev = *captures[static_cast<size_t>(cardcount_)];
            dev.autogain = cfg.agc;
            dev.startcapture();
            cardnames.push_back(name);
            logevent("Card " + std::to_string(cardcount_) + ": " + name + ", " +
                     std::to_string(dev.inputCount()) + " inputs, " + std::to_string(dev.devicerate) +
                     " Hz, " + std::to_string(dev.bufferSize()) + "-frame periods");
            ++cardcount_;
        } catch (const std::exception& e) {
            // The failed slot is emptied and cardcount_ stays put, so the next driver reuses it.
            captures[static_cast<size_t>(cardcount_)].reset();
            // Only an ECardStart carries a driver reason; any other exception records an empty
            // one.
            const auto* c = dynamic_cast<const ECardStart*>(&e);
            failures_.push_back({name, e.what(), c ? c->reason() : std::string()});
            logevent("Could not start " + name + ", " + e.what());
            // What the driver said, on a line of its own after the fixed text.
            if (!failures_.back().reason.empty()) logevent(name + ": " + failures_.back().reason);
        }
    }
    return true;
}

void AsioCaptures::closesoundcards() {
    for (auto& c : captures)
        if (c) {
            std::lock_guard g(c->listLock());
            c->connected.clear();
        }
    for (auto& c : captures)
        if (c) {
            c->stopcapture();
            c.reset();
        }
    cardcount_ = 0;
    driverList_.reset();
}

void AsioCaptures::stopunusedcards() {
    for (int card = 0; card < cardcount_; ++card) {
        bool used = false;
        // A card counts as used when any of the first min(chcount, kMaxChannels) configured
        // channels names it.
        for (int i = 0; i < cfg.chcount && i < kMaxChannels && !used; ++i)
            used = cfg.channels[i].card == card;
        if (!used) device(card)->stopcapture();
    }
}

void AsioCaptures::startcard(int card) {
    if (TSCapture* d = device(card)) d->startcapture();
}

void AsioCaptures::setrate(int card, int rate) {
    // The sample width is always passed as 16 bits.
    if (TSCapture* d = device(card)) d->setrate(rate, 16);
}

void AsioCaptures::setagc(bool on) {
    for (int card = 0; card < cardcount_; ++card)
        if (TSCapture* d = device(card)) d->autogain = on;
}

std::string AsioCaptures::cardname(int card) const {
    // An out-of-range card yields an empty name.
    return card >= 0 && card < static_cast<int>(cardnames.size()) ? cardnames[static_cast<size_t>(card)] : "";
}

int AsioCaptures::inputcount(TCaptureDevice* device, bool stereo) const {
    auto* d = static_cast<TSCapture*>(device);
    if (!d) return 0;
    std::lock_guard h(d->host().Lock());  // the card's keeper may be reopening its driver
    const int n = d->host().InputChannelCount();
    // In stereo an odd last input has no pair: 5 inputs give 2 pairs.
    return stereo ? n / 2 : n;
}

std::string AsioCaptures::inputname(TCaptureDevice* device, int input, bool stereo) const {
    auto* d = static_cast<TSCapture*>(device);
    if (!d) return {};
    std::lock_guard h(d->host().Lock());
    auto name = [&](int i) {
        TAsioChannelInfo info = d->host().GetInputChannelInfo(i);
        // strnlen keeps the copy inside the fixed buffer even when the driver leaves no
        // terminator.
        return std::string(info.name, strnlen(info.name, sizeof info.name));
    };
    if (!stereo) return name(input);
    // Stereo pair p joins inputs 2p and 2p+1; pair 1 is named from inputs 2 and 3.
    return name(2 * input) + " + " + name(2 * input + 1);
}

}  // namespace kord
