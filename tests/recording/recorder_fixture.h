#pragma once
// A channel on a stand-in capture device, fed blocks the way a card's storage
// thread does, with the main thread's descriptor handling run in between and
// time advanced by each block's duration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "recording/capturedevice.h"
#include "recording/channel.h"
#include "recording/descriptorhandlers.h"
#include "recording/kordfile.h"
#include "testsupport.h"

namespace kord::test {

class RecorderTest : public ::testing::Test {
protected:
    static constexpr int kRate = 8000;

    void SetUp() override {
        time = std::make_unique<SimulatedTime>(CalendarTime{2024, 5, 1, 10, 0, 0, 0});
        drainMainQueue();
        loadconfig(cfg);
        cfg.samplerate = 0;  // 8000 Hz
        pcmformat(kRate, 1, 16, cfg.format);
        cfg.mask = "%yy%-%mn%-%dd%-%hh%-%nn%-%ss%-%name%";
        device.capformat = pcmformat(kRate, 1, 16);
        device.devicerate = kRate;
        folder = sandbox.root() + "/rec";
        installDescriptorHandlers(dispatcher(), [this](const std::string& p) { queued.push_back(p); });
        dispatcher().on(MessageId::DrawStatus, [this](Message& m) {
            if (m.target == 7) statusSeen.push_back(m.value);
        });
        logStart = statusLog().lines().size();
    }

    void TearDown() override {
        if (ch) {
            ch->disconnect();
            ch.reset();
        }
        pump();
        dispatcher().on(MessageId::DrawStatus, nullptr);
    }

    TChannel& makeChannel(int mode, bool stereo = false, const std::string& name = "Channel1") {
        if (stereo) cfg.format.fx = pcmformat(kRate, 2, 16);
        ch = std::make_unique<TChannel>(name, &device, 0, stereo);
        ch->int_id = 7;
        ch->mypath = folder;
        ch->voxmode = mode;
        ch->connect(&device);
        return *ch;
    }

    // Delivers `ms` milliseconds of blocks of `blockMs` each, every sample at
    // `level` (or a counting ramp when level < 0), advancing time per block.
    // `rampPeak`: the peak a ramp's blocks report.
    void feed(int64_t ms, int level, int blockMs = 100, int frames = -1, int rampPeak = 100) {
        if (frames < 0) frames = kRate * blockMs / 1000;
        const int chans = ch->stereo ? 2 : 1;
        std::vector<int16_t> block(static_cast<size_t>(frames * chans));
        for (int64_t t = 0; t < ms; t += blockMs) {
            int peak = level;
            for (auto& s : block) s = static_cast<int16_t>(level >= 0 ? level : ramp++);
            if (level < 0) peak = rampPeak;
            {
                std::lock_guard g(device.listLock());
                ch->process(block.data(), static_cast<int>(block.size() * 2), peak);
            }
            time->advanceMs(blockMs);
        }
        pump();
    }

    void pump() { dispatcher().processMessages(); }

    std::vector<std::string> logTexts() {
        pump();
        std::vector<std::string> out;
        const auto& all = statusLog().lines();
        for (size_t i = logStart; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find("; ") + 2));
        return out;
    }

    // Every descriptor under the data folder, by start time.
    std::vector<KORDdata> descriptors();

    AppDataSandbox sandbox;
    std::unique_ptr<SimulatedTime> time;
    TCaptureDevice device;
    std::unique_ptr<TChannel> ch;
    std::string folder;
    std::vector<std::string> queued;
    std::vector<int> statusSeen;
    size_t logStart = 0;
    int16_t ramp = 0;
};

}  // namespace kord::test
