#pragma once
// The card table of the driver-model edition: one capture device per driver in
// the driver list, started in list order; a driver that fails is skipped so the
// card numbers stay consecutive.
//
// Threads: main thread only.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "capture_asio/asiolist.h"
#include "capture_asio/capture/scapture.h"
#include "recording/capturemodule.h"

namespace kord {

class AsioCaptures final : public CaptureModule {
public:
    explicit AsioCaptures(TAsioRegistry registry = TAsioRegistry::defaults());
    ~AsioCaptures() override;

    bool startsoundcards() override;
    void closesoundcards() override;
    void stopunusedcards() override;
    void startcard(int card) override;
    void setrate(int card, int rate) override;
    void setagc(bool on) override;
    int cardcount() const override { return cardcount_; }
    TCaptureDevice* capture(int card) const override { return device(card); }
    std::string cardname(int card) const override;
    int inputcount(TCaptureDevice* device, bool stereo) const override;
    std::string inputname(TCaptureDevice* device, int input, bool stereo) const override;

    // The drivers the last startsoundcards could not start: name, the error
    // text, and the driver's own reason when it gave one.
    struct Failure {
        std::string name, error, reason;
    };
    const std::vector<Failure>& failures() const { return failures_; }

    TSCapture* device(int card) const {
        return card >= 0 && card < kMaxCards ? captures[static_cast<size_t>(card)].get() : nullptr;
    }

private:
    TAsioRegistry registry_;
    std::unique_ptr<TDavAsioDriverList> driverList_;
    std::array<std::unique_ptr<TSCapture>, kMaxCards> captures;
    std::vector<std::string> cardnames;
    std::vector<Failure> failures_;
    int cardcount_ = 0;
};

}  // namespace kord
