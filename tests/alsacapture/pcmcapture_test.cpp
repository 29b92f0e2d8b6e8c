// The ALSA capture loop on devices of the test's own ALSA configuration: a
// test PCM (fixture_pcm.c) that delivers a period every 10 ms and, after three,
// overruns, is suspended, goes away or never delivers at all; and ALSA's null
// device, which answers every read at once.
#include "alsacapture/pcmcapture.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "process.h"

using namespace kord::alsacapture;
using namespace std::chrono_literals;

namespace {

// Counts the periods handed on; one buffer serves them all.
class Counter final : public PcmReceiver {
public:
    std::byte* period(std::byte* buffer, size_t frames) override {
        frames_.fetch_add(frames);
        periods_.fetch_add(1);
        return buffer;
    }
    int periods() const { return periods_.load(); }
    size_t frames() const { return frames_.load(); }

private:
    std::atomic<int> periods_{0};
    std::atomic<size_t> frames_{0};
};

PcmSettings settingsFor(const char* device, unsigned rate = 48000, snd_pcm_uframes_t period = 480) {
    PcmSettings s;
    s.device = device;
    s.formats = {SND_PCM_FORMAT_S16_LE};
    s.channels = 2;
    s.rate = rate;
    s.period = period;
    s.periods = 4;
    return s;
}

// A loop running on a thread of its own, as its users run it.
class Running {
public:
    Running(PcmCapture& pcm, size_t frames) : pcm_(pcm), buffer_(frames * pcm.frameBytes()) {
        pcm_.clearStop();
        EXPECT_EQ(pcm_.start(), 0);
        thread_ = std::thread([this, frames] {
            end_ = pcm_.run(counter_, buffer_.data(), frames);
            ended_ = true;
        });
    }
    ~Running() { stop(); }
    PcmEnd stop() {
        pcm_.requestStop();
        if (thread_.joinable()) thread_.join();
        return end_;
    }
    const Counter& counter() const { return counter_; }
    bool ended() const { return ended_.load(); }

private:
    PcmCapture& pcm_;
    std::vector<std::byte> buffer_;
    Counter counter_;
    PcmEnd end_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

class AlsaCapture : public ::testing::Test {
protected:
    // The devices above and nothing else: set before this process opens its first PCM.
    void SetUp() override { setenv("ALSA_CONFIG_PATH", KORD_TEST_ALSA_CONFIG, 1); }
};

}  // namespace

// What the loop does when its device misbehaves: an overrun is counted and the
// stream goes on, a suspended device is resumed, a device that goes away ends
// the loop once with the reason, and a stop reaches a loop asleep in poll().
TEST_F(AlsaCapture, RecoversWhatItCanAndEndsOnceWhenTheDeviceIsGone) {
    struct Case {
        const char* device;
        uint64_t overruns;
        bool gone;
        bool delivers;  // periods keep coming after the fault
    };
    const Case cases[] = {
        {"steady", 0, false, true}, {"overrun", 1, false, true}, {"suspend", 0, false, true},
        {"gone", 0, true, false},   {"silent", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        PcmCapture pcm;
        pcm.open(settingsFor(c.device));
        ASSERT_EQ(pcm.period(), 480u);
        Running run(pcm, 480);
        if (c.delivers)
            EXPECT_TRUE(
                kord::test::waitUntil([&] { return run.counter().periods() >= 8 || run.ended(); }, 5s));
        else if (c.gone)
            EXPECT_TRUE(kord::test::waitUntil([&] { return run.ended(); }, 5s));
        else
            std::this_thread::sleep_for(200ms);  // asleep in poll(), nothing ever comes
        const int before = run.counter().periods();
        const bool endedByItself = run.ended();
        const PcmEnd end = run.stop();
        EXPECT_EQ(endedByItself, c.gone);
        EXPECT_EQ(end.gone, c.gone);
        EXPECT_EQ(end.why.empty(), !c.gone) << end.why;
        EXPECT_EQ(pcm.overruns(), c.overruns);
        EXPECT_EQ(run.counter().frames(), static_cast<size_t>(run.counter().periods()) * 480);
        if (c.delivers) {
            EXPECT_GE(before, 8);
        }
        if (c.gone) {
            // What came before it went is handed on; nothing after.
            EXPECT_EQ(run.counter().periods(), before);
            EXPECT_LE(before, 3);
        }
        if (!c.delivers && !c.gone) {
            EXPECT_EQ(before, 0);
        }
    }
}

// ALSA's null device has no clock: the loop reads it at the configured rate,
// never faster, by the system clock.
TEST_F(AlsaCapture, TheNullDeviceIsReadAtItsRate) {
    PcmCapture pcm;
    pcm.open(settingsFor("null", 8000, 800));
    EXPECT_FALSE(pcm.paced());
    const auto start = std::chrono::steady_clock::now();
    Running run(pcm, 800);  // 100 ms a period
    std::this_thread::sleep_for(500ms);
    run.stop();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(run.counter().periods(), 1);
    EXPECT_LE(run.counter().periods(), ms.count() / 100 + 1);
}

TEST_F(AlsaCapture, OpeningTakesWhatTheDeviceOffersAndNamesWhatItRefuses) {
    PcmCapture pcm;
    PcmSettings own = settingsFor("steady");
    own.formats = {SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_S16_LE};
    own.channels = 0;  // the device's own count: its most
    pcm.open(own);
    EXPECT_TRUE(pcm.paced());
    EXPECT_EQ(pcm.format(), SND_PCM_FORMAT_S32_LE);
    EXPECT_EQ(pcm.channels(), 8u);
    EXPECT_EQ(pcm.frameBytes(), 32u);
    EXPECT_TRUE(pcm.offersRate(44100));
    EXPECT_FALSE(pcm.offersRate(192000));
    EXPECT_FALSE(pcm.offersRate(44100.5));

    struct Case {
        const char* device;
        snd_pcm_format_t format;
        unsigned channels, rate;
        const char* error;
    };
    const Case cases[] = {
        {"nosuchdevice", SND_PCM_FORMAT_S16_LE, 2, 48000, "ALSA call failed: snd_pcm_open"},
        {"steady", SND_PCM_FORMAT_FLOAT_LE, 2, 48000,
         "The device offers none of the sample formats FLOAT_LE"},
        {"steady", SND_PCM_FORMAT_S16_LE, 9, 48000, "The device cannot capture 9 channels"},
        {"steady", SND_PCM_FORMAT_S16_LE, 2, 192000, "The device does not record at 192000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        PcmSettings s = settingsFor(c.device, c.rate);
        s.formats = {c.format};
        s.channels = c.channels;
        try {
            pcm.open(s);
            ADD_FAILURE() << "opened";
        } catch (const EPcmError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_FALSE(pcm.isOpen());  // the one open before is closed too
    }
}
