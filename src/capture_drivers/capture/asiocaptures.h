#pragma once
// The card table of the driver-model edition: one capture device per driver in
// the driver list, started in list order; a driver that fails is skipped so the
// card numbers stay consecutive.
//
// Threads: main thread only.
#include <memory>
#include <string>

#include "capture/cardtable.h"
#include "capture_drivers/asiolist.h"
#include "capture_drivers/capture/scapture.h"

namespace kord {

class AsioCaptures final : public CardTable {
public:
    explicit AsioCaptures(DriverFolders folders = DriverFolders::defaults());
    ~AsioCaptures() override;

    bool startsoundcards() override;
    // A driver of the list that failed at start-up, by its name.
    int retrycard(const std::string& name) override;
    int inputcount(TCaptureDevice* device, bool stereo) const override;
    std::string inputname(TCaptureDevice* device, int input, bool stereo) const override;
    // A card whose driver went away is still running (it is retried) but
    // not available.
    CardHealth cardhealth(int card) const override;

    TSCapture* device(int card) const { return static_cast<TSCapture*>(slot(card)); }

private:
    // Starts driver d of the list as the next card; a retry that fails says nothing.
    bool startDriver(int d, bool retry);
    std::string failureReason(const std::exception& e) const override;
    void cardsClosed() override { driverList_.reset(); }

    DriverFolders folders_;
    std::unique_ptr<TDavAsioDriverList> driverList_;
};

}  // namespace kord
