#pragma once
// Capture cards for engine tests: a fixed number of inputs each, delivering
// only what a test hands them, on the test's thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "recording/capturemodule.h"
#include "recording/channel.h"

namespace kord::test {

// Cards with a fixed number of inputs that deliver nothing by themselves.
// Each has a mixer unless `noMixer` lists it: input n's volume reads 1000 + n
// until a test (or setvolume) changes it, and every write is counted.
class FakeCards : public CaptureModule {
public:
    explicit FakeCards(std::vector<int> inputs, std::vector<int> noMixer = {}, std::vector<std::string> names = {})
        : inputs_(std::move(inputs)), noMixer_(std::move(noMixer)), names_(std::move(names)) {}
    bool startsoundcards() override {
        for (size_t i = 0; i < inputs_.size(); ++i) addDevice();
        return !inputs_.empty();
    }
    // A card that is not here yet: the next retrycard naming it adds it.
    void plugLater(const std::string& name, int inputs) { later_.push_back({name, inputs}); }
    int retrycard(const std::string& name) override {
        retried.push_back(name);
        for (auto it = later_.begin(); it != later_.end(); ++it) {
            if (it->first != name) continue;
            inputs_.push_back(it->second);
            names_.resize(inputs_.size() - 1);
            names_.push_back(name);
            later_.erase(it);
            addDevice();
            return cardcount() - 1;
        }
        return -1;
    }
    void closesoundcards() override {
        for (auto& d : devices_) {
            std::lock_guard g(d->listLock());
            d->connected.clear();
        }
        closedWithChannels = false;
        devices_.clear();
        closed = true;
    }
    void stopunusedcards() override {
        stopUnusedCalled = true;
        stoppedCards.clear();
        for (int card = 0; card < cardcount(); ++card) {
            bool used = false;
            for (int i = 0; i < cfg.chcount && i < kMaxChannels; ++i)
                used |= cfg.channels[i].card == card &&
                        (cfg.channels[i].cardname.empty() || cfg.channels[i].cardname == cardname(card));
            if (!used) stoppedCards.push_back(card);
        }
    }
    void startcard(int) override {}
    // The rate of one card: its channels take the new format; those that
    // recorded go on (as a real card does after its restart).
    void setrate(int card, int rate) override {
        TCaptureDevice* d = capture(card);
        std::lock_guard g(d->listLock());
        d->capformat = pcmformat(rate, 1, 16);
        d->devicerate = rate;
        for (TChannel* ch : d->connected) {
            ch->setformat(d->capformat);
            if (ch->recording) ch->startrecording();
        }
        rates.push_back({card, rate});
    }
    int cardcount() const override { return static_cast<int>(devices_.size()); }
    TCaptureDevice* capture(int card) const override {
        return card >= 0 && card < cardcount() ? devices_[static_cast<size_t>(card)].get() : nullptr;
    }
    std::string cardname(int card) const override {
        const auto i = static_cast<size_t>(card);
        return card >= 0 && i < names_.size() && !names_[i].empty() ? names_[i] : "Card " + std::to_string(card);
    }
    int inputcount(TCaptureDevice* d, bool stereo) const override {
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i].get() == d) return stereo ? inputs_[i] / 2 : inputs_[i];
        return 0;
    }
    std::string inputname(TCaptureDevice*, int n, bool) const override { return "in " + std::to_string(n); }
    bool hasmixer(TCaptureDevice* d) const override {
        for (int card : noMixer_)
            if (capture(card) == d) return false;
        return d != nullptr;
    }
    int getvolume(TCaptureDevice* d, int input) const override {
        if (!hasmixer(d)) return 0;
        auto it = volumes.find({d, input});
        return it != volumes.end() ? it->second : 1000 + input;
    }
    void setvolume(TCaptureDevice* d, int input, int value) override {
        if (!hasmixer(d)) return;
        volumes[{d, input}] = value;
        ++volumeSets;
    }

    // Delivers one block of `ms` of a constant level to every channel of `card`.
    void deliver(int card, int level, int ms) {
        TCaptureDevice* d = capture(card);
        std::lock_guard g(d->listLock());
        for (TChannel* ch : d->connected) {
            std::vector<int16_t> block(static_cast<size_t>(d->devicerate * ms / 1000 * (ch->stereo ? 2 : 1)),
                                       static_cast<int16_t>(level));
            ch->process(block.data(), static_cast<int>(block.size() * 2), level);
        }
    }

    bool closed = false, closedWithChannels = true, stopUnusedCalled = false;
    std::vector<int> stoppedCards;  // by the last stopunusedcards
    std::vector<std::pair<int, int>> rates;
    std::vector<std::string> retried;  // names asked for by retrycard
    std::map<std::pair<TCaptureDevice*, int>, int> volumes;
    int volumeSets = 0;

private:
    void addDevice() {
        auto d = std::make_unique<TCaptureDevice>();
        d->capformat = pcmformat(cfgRate(), 1, 16);
        d->devicerate = cfgRate();
        devices_.push_back(std::move(d));
    }
    std::vector<int> inputs_, noMixer_;
    std::vector<std::string> names_;
    std::vector<std::pair<std::string, int>> later_;
    std::vector<std::unique_ptr<TCaptureDevice>> devices_;
};

}  // namespace kord::test
