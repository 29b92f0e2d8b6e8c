// The system-audio capture on real devices: a private PulseAudio server (its
// `pulse` PCM and the pulse control device's "Capture" element, the one mixer
// there is without a sound card) and ALSA's null device (no mixer).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "capture_system/agc.h"
#include "capture_system/wdmcaptures.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "core/notice.h"
#include "core/statuslog.h"
#include "process.h"
#include "pulseserver.h"
#include "recording/channel.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::wdm;
using namespace kord::test;

#if defined(__SANITIZE_THREAD__)
// libpulse (behind ALSA's pulse device and control) hands packets between its
// own threads through shared-memory ring buffers ordered by its own atomics,
// which ThreadSanitizer cannot follow in a library built without it.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulsecommon\nrace:libpulse.so\n"; }
#endif

namespace {

// The capture devices of one test: a private server and a chosen device list.
class WdmDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.ready());
        for (auto& [k, v] : pulse_.clientEnv()) setenv(k.c_str(), v.c_str(), 1);
        setEdition(Edition::Wdm);
        loadconfig(cfg);
        cfg.samplerate = 6;  // 48000 Hz
    }
    void TearDown() override {
        unsetenv("PULSE_SERVER");
        unsetenv("KORD_CAPTURE_DEVICES");
    }
    void useDevices(const char* list) { setenv("KORD_CAPTURE_DEVICES", list, 1); }
    // The raw left and right values amixer reads from the pulse "Capture" control.
    std::pair<long, long> amixerCapture() {
        std::string out;
        run({"amixer", "-D", "pulse", "sget", "Capture"}, &out, pulse_.clientEnv());
        auto value = [&](const std::string& side) {
            const std::string key = side + ": Capture ";
            const size_t at = out.find(key);
            return at == std::string::npos ? -1L : std::stol(out.substr(at + key.size()));
        };
        return {value("Front Left"), value("Front Right")};
    }
    // Whether the pulse "Capture" control's switch is on.
    bool amixerCaptures() {
        std::string out;
        run({"amixer", "-D", "pulse", "sget", "Capture"}, &out, pulse_.clientEnv());
        EXPECT_NE(out.find("Capture"), std::string::npos) << out;
        return out.find("[on]") != std::string::npos;
    }
    void amixerSet(const std::string& what) {
        EXPECT_EQ(run({"amixer", "-D", "pulse", "sset", "Capture", what}, nullptr, pulse_.clientEnv()), 0);
    }
    // The log lines said since the last call.
    std::vector<std::string> said() {
        dispatcher().processMessages();
        const auto& all = statusLog().lines();
        std::vector<std::string> out(all.begin() + static_cast<long>(std::min(logFrom_, all.size())),
                                     all.end());
        logFrom_ = all.size();
        return out;
    }
    static size_t count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    AppDataSandbox sandbox_;
    PulseServer pulse_{48000};
    size_t logFrom_ = statusLog().lines().size();
};

}  // namespace

TEST_F(WdmDevices, CardsAreTheListedDevicesAfterTheDefaultOneAndFailuresKeepNoNumber) {
    useDevices("pulse nosuchdevice null");
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    const auto& table = cards.enumeration();
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0].id, "default");
    EXPECT_EQ(table[1].name, "PulseAudio Sound Server");
    ASSERT_EQ(cards.cardcount(), 2);
    EXPECT_EQ(cards.cardid(0), "pulse");
    EXPECT_EQ(cards.cardid(1), "null");
    ASSERT_EQ(cards.failures().size(), 1u);
    EXPECT_EQ(cards.failures()[0].name, "nosuchdevice");
    EXPECT_NE(cards.failures()[0].error.find("snd_pcm_open"), std::string::npos) << cards.failures()[0].error;
    EXPECT_EQ(cards.device(0)->devicerate, 48000);
    EXPECT_EQ(cards.device(0)->blockbytes(), 16000);
    EXPECT_EQ(cards.device(0)->bufferbytes(), 64 * 16000);
    cards.closesoundcards();
    EXPECT_EQ(cards.cardcount(), 0);
}

TEST_F(WdmDevices, ListedDefinitionsThatNameNoDeviceHereArePassedOver) {
    // Without a chosen list every PCM ALSA lists is tried; the plugin
    // definitions among them that name no device on this system (rate
    // converters, mixers) are no failures, while the null device records.
    unsetenv("KORD_CAPTURE_DEVICES");
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    bool null = false;
    for (int c = 0; c < cards.cardcount(); ++c) null = null || cards.cardid(c) == "null";
    EXPECT_TRUE(null);
    for (const auto& f : cards.failures())
        EXPECT_EQ(f.error.find("No such file or directory"), std::string::npos) << f.name << ": " << f.error;
    cards.closesoundcards();
}

// No sound server and no sound card: the null device is card 0, and the log
// says plainly that it records silence.
TEST_F(WdmDevices, WhenOnlyTheNullDeviceStartsTheLogSaysItRecordsSilence) {
    unsetenv("KORD_CAPTURE_DEVICES");
    setenv("PULSE_SERVER", ("unix:" + sandbox_.root() + "/no-server").c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("JACK_DEFAULT_SERVER", ("kordtest-none-" + std::to_string(getpid())).c_str(), 1);
    said();
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    unsetenv("JACK_NO_START_SERVER");
    unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_GE(cards.cardcount(), 1);
    EXPECT_EQ(cards.cardid(0), "null");
    const std::vector<std::string> lines = said();
    EXPECT_EQ(count(lines, "No capture device that records sound was found: card 0 (Discard all samples"), 1u)
        << ::testing::PrintToString(lines);
    cards.closesoundcards();

    // With the sound server, card 0 records it, and nothing is said.
    setenv("PULSE_SERVER", pulse_.address().c_str(), 1);
    ASSERT_TRUE(cards.startsoundcards());
    EXPECT_EQ(cards.cardid(0), "pulse");
    EXPECT_EQ(count(said(), "No capture device that records sound"), 0u);
    cards.closesoundcards();
}

TEST_F(WdmDevices, OnlyTheDefaultDeviceIsNoCardAtAll) {
    useDevices("");
    std::vector<Notice> notices;
    setNoticeSink([&](const Notice& n) { notices.push_back(n); });
    WdmCaptures cards;
    EXPECT_FALSE(cards.startsoundcards());
    setNoticeSink(nullptr);
    EXPECT_EQ(cards.cardcount(), 0);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].caption, "Could not locate active audio devices.");
    EXPECT_NE(notices[0].text.find("KORD could not locate any active audio devices."), std::string::npos);
}

TEST_F(WdmDevices, TheMixerLineVolumesPerInputAndTheLineSelection) {
    useDevices("pulse null");
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    TCaptureDevice* pulse = cards.capture(0);
    TCaptureDevice* null = cards.capture(1);

    ASSERT_TRUE(cards.hasmixer(pulse));
    ASSERT_EQ(cards.mixerlinecount(pulse), 1);
    EXPECT_EQ(cards.mixerlinename(pulse, 0), "Capture");
    EXPECT_EQ(cards.mixerlinename(pulse, 1), "");

    // Per input: 0 left, 1 right, 2 and 3 both; the mix of both answers for 2.
    cards.setvolume(pulse, 0, 30001);
    cards.setvolume(pulse, 1, 30001);
    EXPECT_EQ(cards.getvolume(pulse, 0), 30001);
    EXPECT_EQ(cards.getvolume(pulse, 2), 30000);
    EXPECT_EQ(cards.getvolume(pulse, 3), 30000);
    EXPECT_EQ(cards.getvolume(pulse, 4), 0);
    cards.setvolume(pulse, 1, 20000);
    EXPECT_EQ(amixerCapture(), std::make_pair(30001L, 20000L));  // on the control itself
    cards.setvolume(pulse, 2, 12345);
    int left = -1, right = -1;
    cards.getvolumes(pulse, left, right);
    EXPECT_EQ(left, 12345);
    EXPECT_EQ(right, 12345);
    cards.setvolume(pulse, 4, 999);  // no such input: nothing changes
    cards.getvolumes(pulse, left, right);
    EXPECT_EQ(left, 12345);
    // Changed from outside: read back as the control now holds it.
    run({"amixer", "-D", "pulse", "sset", "Capture", "16384,32768"}, nullptr, pulse_.clientEnv());
    cards.refreshmixer(pulse);
    EXPECT_EQ(cards.getvolume(pulse, 0), 16384);
    EXPECT_EQ(cards.getvolume(pulse, 1), 32768);

    // Selecting the line already in use writes nothing: its capture switch
    // stays as the user left it.
    run({"amixer", "-D", "pulse", "sset", "Capture", "nocap"}, nullptr, pulse_.clientEnv());
    cards.selectmixerline(pulse, 0);
    EXPECT_FALSE(amixerCaptures());
    EXPECT_EQ(amixerCapture(), std::make_pair(16384L, 32768L));
    // Setting a volume is the user's choice of the line: it records again.
    cards.setvolume(pulse, 0, 16000);
    EXPECT_TRUE(amixerCaptures());
    EXPECT_EQ(amixerCapture(), std::make_pair(16000L, 32768L));
    // A line the card does not have changes nothing.
    cards.selectmixerline(pulse, 5);
    EXPECT_EQ(pulse->selectedline, 0);
    EXPECT_EQ(cards.getvolume(pulse, 0), 16000);

    // A device without a mixer: no lines, volumes 0, the caller's values kept.
    EXPECT_FALSE(cards.hasmixer(null));
    EXPECT_EQ(cards.mixerlinecount(null), 0);
    EXPECT_EQ(cards.mixerlinename(null, 0), "");
    cards.setvolume(null, 0, 5000);
    EXPECT_EQ(cards.getvolume(null, 0), 0);
    left = right = 77;
    cards.getvolumes(null, left, right);
    EXPECT_EQ(left, 77);
    cards.selectmixerline(null, 3);
    cards.refreshmixer(null);
}

// The system's mixer is the user's: starting reads it and writes nothing (the
// line stays switched off, with a line in the log that says so), and handing
// an input the volume it already has writes nothing either, where the mix
// input would otherwise set both sides to their mean.
TEST_F(WdmDevices, StartingAndHandingBackAVolumeLeaveTheMixerAsItWas) {
    useDevices("pulse null");
    amixerSet("20000,30000");
    amixerSet("nocap");
    said();
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    TCaptureDevice* pulse = cards.capture(0);
    TCaptureDevice* null = cards.capture(1);
    EXPECT_EQ(amixerCapture(), std::make_pair(20000L, 30000L));
    EXPECT_FALSE(amixerCaptures());
    EXPECT_EQ(count(said(), "Card 0 (PulseAudio Sound Server): its mixer line Capture is switched off"), 1u);

    // A channel's stored volume taken from its device: only one with a mixer
    // gives one; an input that does not exist gives none.
    struct Case {
        TCaptureDevice* device;
        int input;
        bool read;
        int32_t volume;
    };
    const Case cases[] = {{pulse, 0, true, 20000}, {pulse, 1, true, 30000}, {pulse, 2, true, 25000},
                          {pulse, 4, false, 5555}, {null, 0, false, 5555},  {null, 2, false, 5555}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        int32_t v = 5555;
        EXPECT_EQ(cards.readvolume(c.device, c.input, v), c.read);
        EXPECT_EQ(v, c.volume);
    }

    for (int input = 0; input < 3; ++input) cards.setvolume(pulse, input, cards.getvolume(pulse, input));
    cards.selectmixerline(pulse, cfg.mixerline[0]);
    EXPECT_EQ(amixerCapture(), std::make_pair(20000L, 30000L));
    EXPECT_FALSE(amixerCaptures());
    // A volume the user changes is written.
    cards.setvolume(pulse, 2, 12345);
    EXPECT_EQ(amixerCapture(), std::make_pair(volumeToRaw(12345, 0, 65536), volumeToRaw(12345, 0, 65536)));
    cards.closesoundcards();
}

// The sound server goes away: the mixer reads and sets nothing (the stored
// volume stays), says so once, and works again when the server is back.
TEST_F(WdmDevices, AMixerThatStopsAnsweringKeepsTheStoredVolumeAndSaysSo) {
    useDevices("pulse");
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    TCaptureDevice* pulse = cards.capture(0);
    int32_t v = 5555;
    ASSERT_TRUE(cards.readvolume(pulse, 0, v));
    EXPECT_EQ(v, 65535);
    said();

    pulse_.stop();
    // The mixer learns of the loss from the sound server's connection, which
    // its client library watches on a thread of its own: a read just after
    // the server ended may still give the last value it had.
    ASSERT_TRUE(waitUntil(
        [&] {
            int32_t last = 5555;
            return !cards.readvolume(pulse, 0, last);
        },
        std::chrono::seconds(5)));
    for (int i = 0; i < 3; ++i) {
        v = 5555;
        EXPECT_FALSE(cards.readvolume(pulse, 0, v));
        EXPECT_EQ(v, 5555);
        cards.setvolume(pulse, 0, 100);
        EXPECT_EQ(cards.getvolume(pulse, 0), 0);
    }
    EXPECT_TRUE(cards.hasmixer(pulse));  // the dialog still shows its lines
    std::vector<std::string> lines = said();
    EXPECT_EQ(count(lines, "Mixer of Card 0 (PulseAudio Sound Server) does not answer ("), 1u)
        << ::testing::PrintToString(lines);

    ASSERT_TRUE(pulse_.restart());
    amixerSet("40000");
    ASSERT_TRUE(waitUntil([&] { return cards.readvolume(pulse, 1, v); }, std::chrono::seconds(5)));
    EXPECT_EQ(v, rawToVolume(40000, 0, 65536));
    EXPECT_EQ(count(said(), "Mixer of Card 0 (PulseAudio Sound Server) answers again"), 1u);
    cards.closesoundcards();
}

TEST_F(WdmDevices, AutomaticGainLowersTheVolumeOfALoudSource) {
    useDevices("pulse");
    cfg.agc = true;
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    TCaptureDevice* pulse = cards.capture(0);
    cards.setvolume(pulse, 2, 65535);
    // A tone peaking at 30000 on both sides: each block lowers both by 300,
    // until the source's volume brings the peaks below 25000 (the pulse volume
    // scales the signal by the cube of its fraction: at about 61700).
    std::vector<int16_t> frames;
    for (int i = 0; i < 48000 * 6; ++i) {
        const auto v = static_cast<int16_t>(std::lround(30000 * std::sin(2 * M_PI * 440.0 * i / 48000)));
        frames.push_back(v);
        frames.push_back(v);
    }
    auto player = pulse_.play(frames);
    ASSERT_TRUE(
        waitUntil([&] { return cards.getvolume(pulse, 0) <= 65535 - 5 * 300; }, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int left = 0, right = 0;
    cards.getvolumes(pulse, left, right);
    EXPECT_EQ(left, right);
    EXPECT_EQ((65535 - left) % 300, 0);
    EXPECT_GE(left, 58000);  // settled where the peaks are between 20000 and 25000
    EXPECT_EQ(amixerCapture().first, volumeToRaw(left, 0, 65536));
}

TEST_F(WdmDevices, ARateChangeRestartsTheStreamAtTheNewRateWithItsChannels) {
    useDevices("pulse");
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    TChannel ch("ch", dev, 2, false);
    ch.connect(dev);
    ASSERT_TRUE(waitUntil([&] { return dev->deliveredBlocks() >= 3; }, std::chrono::seconds(5)));
    dev->setrate(11025, 16);
    EXPECT_EQ(dev->devicerate, 11025);
    EXPECT_EQ(dev->capformat.nSamplesPerSec, 11025u);
    EXPECT_EQ(dev->capformat.nChannels, 2);
    EXPECT_EQ(dev->blockbytes(), 3672);
    EXPECT_EQ(ch.PCM.nSamplesPerSec, 11025u);  // the channel took the new format
    const uint64_t before = dev->deliveredBlocks();
    EXPECT_TRUE(waitUntil([&] { return dev->deliveredBlocks() >= before + 3; }, std::chrono::seconds(5)));
    EXPECT_FALSE(dev->stopped());
    ch.disconnect();
}

// A card's health as the status and the watchdog read it: a running card's
// storage thread makes passes and a stopped one's makes none; a device whose
// sound server went away is still running (its storage thread too, while it
// is reopened) but not available until the server is back.
TEST_F(WdmDevices, ACardsHealthFollowsItsDevice) {
    useDevices("pulse null");
    WdmCaptures cards;
    ASSERT_TRUE(cards.startsoundcards());
    ASSERT_EQ(cards.cardcount(), 2);
    auto passesGrow = [&](int card) {
        const uint64_t p = cards.cardhealth(card).storagePasses;
        return waitUntil([&] { return cards.cardhealth(card).storagePasses > p; }, std::chrono::seconds(5));
    };
    for (int card = 0; card < 2; ++card) {
        SCOPED_TRACE(card);
        const CardHealth h = cards.cardhealth(card);
        EXPECT_EQ(h.name, cards.cardname(card));
        EXPECT_TRUE(h.running);
        EXPECT_TRUE(h.available);
        EXPECT_EQ(h.rate, 48000);
        EXPECT_EQ(h.lostPeriods, cards.device(card)->lostBlocks());
        EXPECT_TRUE(passesGrow(card));
    }

    cards.device(1)->stopcapture();
    const CardHealth stopped = cards.cardhealth(1);
    EXPECT_FALSE(stopped.running);
    EXPECT_FALSE(stopped.available);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * TSCapture::kStorageWakeMs));
    EXPECT_EQ(cards.cardhealth(1).storagePasses, stopped.storagePasses);

    pulse_.stop();
    ASSERT_TRUE(waitUntil([&] { return cards.device(0)->lost(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(cards.cardhealth(0).running);
    EXPECT_FALSE(cards.cardhealth(0).available);
    EXPECT_TRUE(passesGrow(0));
    ASSERT_TRUE(pulse_.restart());
    EXPECT_TRUE(waitUntil([&] { return cards.cardhealth(0).available; }, std::chrono::seconds(10)));
    EXPECT_EQ(cards.cardhealth(0).lostPeriods, cards.device(0)->lostBlocks());
    cards.closesoundcards();
}

// What the storage thread hands each channel: its stream and its level.
TEST(WdmDelivery, EachChannelGetsItsStreamAndItsLevel) {
    AppDataSandbox sandbox;
    setEdition(Edition::Wdm);
    loadconfig(cfg);
    TSCapture dev("null", "null", 8000, 0);
    struct Case {
        int input;
        bool stereo;
        int level;
    };
    const Case cases[] = {{0, false, 1000}, {1, false, 3000}, {2, false, 2000}, {0, true, 2000}};
    std::vector<std::unique_ptr<TChannel>> channels;
    for (const Case& c : cases) {
        channels.push_back(std::make_unique<TChannel>("ch", &dev, c.input, c.stereo));
        channels.back()->connect(&dev);
    }
    // The mix of the second frame (-1000 - 3000) is the largest: a level of 2000.
    const int16_t frames[] = {1000, -1000, -1000, -3000};
    dev.storeblock(frames, sizeof frames);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(channels[i]->drawlevel.load(), cases[i].level) << i;
    EXPECT_EQ(dev.mixpeak(), 2000);
    for (auto& ch : channels) ch->disconnect();
}
