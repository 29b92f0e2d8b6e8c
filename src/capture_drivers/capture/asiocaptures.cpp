/*
 * Builds the card table from the driver list. startsoundcards scans the driver folders and then
 * starts one capture device per listed driver, in list order, until kMaxCards cards exist.
 * startDriver gives addCard a factory that opens and starts a TSCapture, plus a describer for its
 * summary line. retrycard starts a named driver again later as the next card. The per-card queries
 * read the host under its lock, since the card's keeper thread may be reopening the driver.
 */
#include "capture_drivers/capture/asiocaptures.h"

#include <cstring>

#include "config/config.h"
#include "core/eventlog.h"
#include "core/notice.h"

namespace kord {

AsioCaptures::AsioCaptures(DriverFolders folders) : folders_(std::move(folders)) {}

AsioCaptures::~AsioCaptures() { closesoundcards(); }

bool AsioCaptures::startsoundcards() {
    logevent("Audio Devices Enumeration...");
    // A new list is made on each start, and cardsClosed drops it, so retrycard returns -1 once the
    // cards are closed.
    driverList_ = std::make_unique<TDavAsioDriverList>(folders_);
    try {
        driverList_->UpdateList();
    } catch (const std::exception& e) {
        // A malformed entry ends the scan; the drivers before it stay usable.
        logevent(std::string("Driver files: ") + e.what());
    }
    if (driverList_->Count() == 0) {
        showNotice({"Could not locate active audio devices.",
                    "KORD could not locate any ASIO drivers. Please try to use DirectSound version",
                    NoticeKind::Error});
        logevent("Check the audio devices and restart KORD");
        return false;
    }
    logevent("Starting Sound Cards...");
    clearCards();
    for (int d = 0; d < driverList_->Count() && cardcount() < kMaxCards; ++d) startDriver(d, false);
    return true;
}

bool AsioCaptures::startDriver(int d, bool retry) {
    const int rate = cfgRate();
    return addCard(
        driverList_->GetItem(d).Name(), "",
        [&](int card) {
            auto dev = std::make_unique<TSCapture>(d, rate, folders_, card);
            dev->autogain = cfg.agc;
            dev->startcapture();
            return dev;
        },
        [](TCardDevice& c) {
            auto& dev = static_cast<TSCapture&>(c);
            return std::to_string(dev.inputCount()) + " inputs, " + std::to_string(dev.devicerate) + " Hz, " +
                   std::to_string(dev.bufferSize()) + "-frame periods";
        },
        retry);
}

int AsioCaptures::retrycard(const std::string& name) {
    if (!driverList_ || cardcount() >= kMaxCards) return -1;
    for (int d = 0; d < driverList_->Count(); ++d)
        if (driverList_->GetItem(d).Name() == name) return startDriver(d, true) ? cardcount() - 1 : -1;
    return -1;
}

CardHealth AsioCaptures::cardhealth(int card) const {
    CardHealth h;
    h.name = cardname(card);
    const TSCapture* d = device(card);
    if (!d) return h;
    h.running = d->started();
    // A card whose driver is lost or stopped still counts as running but not as available.
    h.available = h.running && !d->stopped() && !d->lost();
    h.rate = d->devicerate;
    h.lostPeriods = d->lostPeriods();
    h.storagePasses = d->storagePasses();
    return h;
}

std::string AsioCaptures::failureReason(const std::exception& e) const {
    const auto* c = dynamic_cast<const ECardStart*>(&e);
    return c ? c->reason() : std::string();
}

int AsioCaptures::inputcount(TCaptureDevice* device, bool stereo) const {
    auto* d = static_cast<TSCapture*>(device);
    if (!d) return 0;
    std::lock_guard h(d->host().Lock());  // the card's keeper may be reopening its driver
    const int n = d->host().InputChannelCount();
    // Stereo counts pairs, so 5 inputs give 2 stereo inputs and the odd last one is left out.
    return stereo ? n / 2 : n;
}

std::string AsioCaptures::inputname(TCaptureDevice* device, int input, bool stereo) const {
    auto* d = static_cast<TSCapture*>(device);
    if (!d) return {};
    std::lock_guard h(d->host().Lock());
    auto name = [&](int i) {
        TAsioChannelInfo info = d->host().GetInputChannelInfo(i);
        // strnlen stops at the field's size, so a name with no terminating zero ends at the
        // array's end.
        return std::string(info.name, strnlen(info.name, sizeof info.name));
    };
    if (!stereo) return name(input);
    // Stereo input 1 is named from inputs 2 and 3, joined with " + ".
    return name(2 * input) + " + " + name(2 * input + 1);
}

}  // namespace kord
