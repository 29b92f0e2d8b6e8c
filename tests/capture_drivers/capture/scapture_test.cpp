#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "capture_drivers/capture/asiocaptures.h"
#include "capture_drivers/drivers/signal/signaldriver.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "core/notice.h"
#include "core/statuslog.h"
#include "process.h"
#include "signal_analysis.h"
#include "recording/channel.h"
#include "recording/descriptorhandlers.h"
#include "recording/kordfile.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;

namespace {

std::string driverFile(const std::string& name, const std::string& extra) {
    return "name = " + name + "\nclsid = {4B4F5244-5349-474E-414C-00000000000" +
           std::to_string(name.size() % 10) +
           "}\nlibrary = " KORD_DRIVER_DIR "/libkord_asio_signal.so\nrate = 48000\nbuffersize = 256\n" +
           extra;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        loadconfig(cfg);
        cfg.samplerate = 6;
        pcmformat(48000, 1, 16, cfg.format);
        dispatcher().processMessages();
        logFrom = statusLog().lines().size();
        driverDir = sandbox.root() + "/drivers";
        std::filesystem::create_directories(driverDir);
    }
    std::vector<std::string> log() {
        dispatcher().processMessages();
        std::vector<std::string> out;
        const auto& all = statusLog().lines();
        for (size_t i = logFrom; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find("; ") + 2));
        return out;
    }
    size_t count(const std::string& prefix) {
        size_t n = 0;
        for (auto& l : log()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    AppDataSandbox sandbox;
    std::string driverDir;
    size_t logFrom = 0;
};

}  // namespace

TEST_F(CaptureTest, CardsStayConsecutiveWhenADriverFails) {
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 3\n"));
    writeText(driverDir + "/b.driver", driverFile("BB", "fail = no such hardware\n"));
    writeText(driverDir + "/c.driver", driverFile("CCC", "inputs = 4\n"));
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    ASSERT_EQ(cards.cardcount(), 2);
    EXPECT_EQ(cards.cardname(0), "A");
    EXPECT_EQ(cards.cardname(1), "CCC");
    EXPECT_EQ(count("Could not start BB, "), 1u);
    // The driver's own reason on the next line; each started card says what it is.
    EXPECT_EQ(count("BB: no such hardware"), 1u);
    EXPECT_EQ(count("Card 0: A, 3 inputs, 48000 Hz, 256-frame periods"), 1u);
    EXPECT_EQ(count("Card 1: CCC, 4 inputs, 48000 Hz, 256-frame periods"), 1u);
    // An odd input count offers one pair fewer than half rounded up.
    EXPECT_EQ(cards.inputcount(cards.capture(0), false), 3);
    EXPECT_EQ(cards.inputcount(cards.capture(0), true), 1);
    EXPECT_EQ(cards.inputcount(cards.capture(1), true), 2);
    EXPECT_EQ(
        cards.inputname(cards.capture(1), 1, true),
        cards.inputname(cards.capture(1), 2, false) + " + " + cards.inputname(cards.capture(1), 3, false));
    // A card's own lines name it by its number in the table, not by its
    // driver's place in the driver list (CCC is the third driver).
    int32_t selector = KORD_NOTICE_RESET;
    ASSERT_EQ(cards.device(1)->host().Control(signal::kSignalPostNotice, &selector), 0);
    ASSERT_TRUE(
        waitUntil([&] { return count("Reset Command received for card: 1") == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(count("Reset Command received for card: 2"), 0u);
    channel row;
    row.card = 5;
    EXPECT_EQ(cards.rowinputname(row), "");
    // Starting a running card and stopping a stopped one change nothing.
    TSCapture* dev = cards.device(0);
    EXPECT_FALSE(dev->stopped());
    dev->startcapture();
    EXPECT_FALSE(dev->stopped());
    dev->stopcapture();
    dev->stopcapture();
    EXPECT_TRUE(dev->stopped());
    EXPECT_EQ(dev->devicerate, 48000);
    cards.closesoundcards();
    EXPECT_EQ(cards.cardcount(), 0);
}

TEST_F(CaptureTest, NoDriverAtAllIsReported) {
    std::vector<Notice> shown;
    setNoticeSink([&](const Notice& n) { shown.push_back(n); });
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    EXPECT_FALSE(cards.startsoundcards());
    setNoticeSink(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Could not locate active audio devices.");
    EXPECT_EQ(count("Check the audio devices and restart KORD"), 1u);
}

// A channel whose folder cannot be made says so once and tries again; the
// card goes on delivering to its other channel without a gap.
TEST_F(CaptureTest, DeliveryGoesOnPastAFailingChannel) {
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 2\ninput.1 = ramp\ninput.2 = sine\n"));
    installDescriptorHandlers(dispatcher(), nullptr);
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    writeText(sandbox.root() + "/blocker", "x");
    TChannel bad("Bad", dev, 0, false), good("Good", dev, 0, false);
    bad.mypath = sandbox.root() + "/blocker/sub";
    good.mypath = sandbox.root() + "/good";
    bad.connect(dev);
    good.connect(dev);
    EXPECT_NO_THROW(bad.startrecording());
    good.startrecording();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    dev->stopcapture();  // drains what was captured before it returns
    EXPECT_EQ(count("Bad not recording: the folder " + sandbox.root() + "/blocker/sub cannot be made"), 1u);
    EXPECT_EQ(dev->extrablocks(), 0);
    EXPECT_GT(good.drawlevel.load(), 0);
    good.stoprecording();
    bad.disconnect();
    good.disconnect();
    dispatcher().processMessages();
    std::string wav;
    for (auto& e : std::filesystem::directory_iterator(sandbox.root() + "/good")) wav = e.path().string();
    WavContent w = readWav(wav);
    ASSERT_TRUE(w.ok);
    // Every period the card made while the channel was armed is in the file.
    ASSERT_GT(w.samples.size(), 48000u / 4);
    EXPECT_EQ(w.samples.size() % 256, 0u);
    EXPECT_EQ(firstRampBreak(w.samples), -1);
}

// A run holds at least 32 KiB of each input, which the writers hand to the
// kernel as they come, unless that would last longer than a second.
TEST(CaptureRuns, PeriodsPerBlock) {
    struct Case {
        int frames;
        double rate;
        int periods;
    };
    for (Case c : {Case{512, 48000, 32}, Case{512, 44100, 32}, Case{256, 48000, 64}, Case{480, 48000, 35},
                   Case{2048, 96000, 8}, Case{512, 8000, 15}, Case{4096, 8000, 1}, Case{0, 48000, 1}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
        EXPECT_EQ(TSCapture::runPeriods(c.frames, c.rate), c.periods);
    }
}

// A block holds a run of periods; a channel stopped halfway through one still
// gets every period captured before the stop, in order and without a gap.
TEST_F(CaptureTest, AChannelStoppedMidRunKeepsEveryPeriodBeforeTheStop) {
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 1\ninput.1 = ramp\n"));
    installDescriptorHandlers(dispatcher(), nullptr);
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    ASSERT_GT(dev->blockPeriods(), 4);
    TChannel ch("Ramp", dev, 0, false);
    ch.mypath = sandbox.root() + "/ramp";
    ch.connect(dev);
    uint64_t armedAt = 0;
    {
        std::lock_guard g(dev->listLock());  // no delivery between the count and the arming
        armedAt = dev->deliveredPeriods();
        ch.startrecording();
    }
    const uint64_t run = static_cast<uint64_t>(dev->blockPeriods());
    ASSERT_TRUE(waitUntil([&] { return dev->capturedPeriods() > 2 * run; }, std::chrono::seconds(5)));
    // Halfway through a run: its periods wait in the block being filled.
    ASSERT_TRUE(waitUntil(
        [&] {
            const uint64_t into = dev->capturedPeriods() % run;
            return into >= run / 4 && into <= run * 3 / 4;
        },
        std::chrono::seconds(5)));
    const uint64_t captured = dev->capturedPeriods();
    ch.stoprecording();
    dev->stopcapture();
    ch.disconnect();
    dispatcher().processMessages();
    std::string wav;
    for (auto& e : std::filesystem::directory_iterator(sandbox.root() + "/ramp"))
        if (e.path().extension() == ".wav") wav = e.path().string();
    WavContent w = readWav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_GE(w.samples.size(), (captured - armedAt) * 256);
    EXPECT_EQ(w.samples.size() % 256, 0u);
    EXPECT_EQ(firstRampBreak(w.samples), -1);
}

// A mono channel's files write its runs from the pooled blocks themselves:
// the blocks go back to the pool once written (the pool never has to grow
// while the disk keeps up), and a card stopped and started again while the
// channel records makes the files write what they held before the blocks go.
TEST_F(CaptureTest, FilesWriteFromThePoolAndGiveEveryBlockBack) {
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 1\ninput.1 = ramp\n"));
    installDescriptorHandlers(dispatcher(), nullptr);
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    TChannel ch("Ramp", dev, 0, false);
    ch.mypath = sandbox.root() + "/ramp";
    ch.connect(dev);
    ch.startrecording();
    // The pool holds 1024 periods (5.5 s here): blocks kept for good would
    // have it topped up within 6 s.
    const uint64_t from = dev->capturedPeriods();
    ASSERT_TRUE(waitUntil([&] { return dev->capturedPeriods() > from + 1200; }, std::chrono::seconds(20)));
    EXPECT_EQ(dev->extrablocks(), 0);
    EXPECT_EQ(dev->lostPeriods(), 0u);
    for (int restart = 0; restart < 2; ++restart) {
        dev->stopcapture();
        dev->startcapture();
        const uint64_t at = dev->capturedPeriods();
        ASSERT_TRUE(waitUntil([&] { return dev->capturedPeriods() > at + 200; }, std::chrono::seconds(10)));
    }
    ch.stoprecording();
    dev->stopcapture();
    ch.disconnect();
    dispatcher().processMessages();
    std::string wav;
    for (auto& e : std::filesystem::directory_iterator(sandbox.root() + "/ramp"))
        if (e.path().extension() == ".wav") wav = e.path().string();
    const WavContent w = readWav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_GE(w.samples.size(), 1600u * 256);
    // The signal driver's ramp starts again with each stream; within one
    // stream it must not break.
    const long brk = firstRampBreak(w.samples);
    EXPECT_TRUE(brk == -1 || brk >= 1200 * 256) << brk;
}

// The driver asks for a reset, then the card's rate is changed: each time the
// device passes through stopped and back to running and delivery resumes; a
// rate change rebuilds the channels' writers and re-arms the armed ones.
TEST_F(CaptureTest, ResetAndRateChangeRestartTheCard) {
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 2\n"));
    installDescriptorHandlers(dispatcher(), nullptr);
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    auto deliveredSoon = [&] {
        const uint64_t before = dev->deliveredPeriods();
        return waitUntil([&] { return dev->deliveredPeriods() > before + 3; }, std::chrono::seconds(5));
    };
    ASSERT_TRUE(deliveredSoon());

    int32_t selector = KORD_NOTICE_RESET;
    ASSERT_EQ(dev->host().Control(signal::kSignalPostNotice, &selector), 0);
    ASSERT_TRUE(
        waitUntil([&] { return count("Reset Command received for card: 0") == 1; }, std::chrono::seconds(5)));
    // The line is logged before the restart: wait until the card's keeper did it.
    ASSERT_TRUE(waitUntil([&] { return dev->restarts() == 1 && !dev->stopped(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(deliveredSoon());

    TChannel ch("Ch", dev, 0, false);
    ch.mypath = sandbox.root() + "/rate";
    ch.connect(dev);
    ch.startrecording();
    dev->stopcapture();
    dev->setrate(44100, 16);
    EXPECT_EQ(dev->devicerate, 44100);
    EXPECT_EQ(dev->capformat.nSamplesPerSec, 44100u);
    EXPECT_EQ(ch.PCM.nSamplesPerSec, 44100u);
    EXPECT_TRUE(ch.fileOpen());  // re-armed: a new file at the new rate
    EXPECT_TRUE(deliveredSoon());
    ch.stoprecording();
    ch.disconnect();
    dispatcher().processMessages();
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(sandbox.root() + "/rate")) {
        WavContent w = readWav(e.path().string());
        ASSERT_TRUE(w.ok);
        ++files;
    }
    EXPECT_EQ(files, 2u);  // the file before the change and the one after it
}

// Storms of reset, rate, buffer-size and latency notifications from the card's
// own period thread while the owner stops, starts, changes the rate of and
// destroys the device: nothing deadlocks or crashes (run under
// ThreadSanitizer too), every file is readable, and the card acts on a storm
// at most about once a second, not once per notification.
TEST_F(CaptureTest, NotificationStormsWhileTheOwnerChangesTheCard) {
    writeText(driverDir + "/a.driver",
              driverFile("A", "inputs = 2\nbuffersize = 64\nnotify = 2\ninput.1 = ramp\n"));
    installDescriptorHandlers(dispatcher(), nullptr);
    const std::string folder = sandbox.root() + "/storm";
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const auto t0 = std::chrono::steady_clock::now();
        auto dev = std::make_unique<TSCapture>(0, 48000, DriverFolders::withFolders({driverDir}));
        TChannel ch("Storm", dev.get(), 0, false);
        ch.mypath = folder;
        ch.connect(dev.get());
        dev->startcapture();
        ch.startrecording();
        for (int k = 0; k < 4; ++k) {
            switch ((round + k) % 3) {
                case 0:
                    dev->stopcapture();
                    dev->startcapture();
                    break;
                case 1:
                    dev->setrate(k % 2 ? 44100 : 48000, 16);
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::milliseconds(30 * k));
                    break;
            }
        }
        if (round % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        ch.stoprecording();
        ch.disconnect();
        const int restarts = dev->restarts();
        dev.reset();  // with notifications still on their way
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LE(restarts, static_cast<int>(seconds) + 1);
        dispatcher().processMessages();
    }
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() != ".wav") continue;
        EXPECT_TRUE(readWav(e.path().string()).ok) << e.path();
        ++files;
    }
    EXPECT_GT(files, 0u);
}

// A card's health as the status and the watchdog read it: a running card's
// storage thread makes passes and a stopped one's makes none; a card whose
// driver went away is still running (it is retried) but not available until
// its driver opens again.
TEST_F(CaptureTest, ACardsHealthFollowsItsDevice) {
    const std::string file = driverDir + "/a.driver";
    writeText(file, driverFile("A", "inputs = 2\n"));
    writeText(driverDir + "/b.driver", driverFile("BB", "inputs = 2\n"));
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    ASSERT_EQ(cards.cardcount(), 2);
    auto passesGrow = [&](int card) {
        const uint64_t p = cards.cardhealth(card).storagePasses;
        return waitUntil([&] { return cards.cardhealth(card).storagePasses > p; }, std::chrono::seconds(5));
    };
    auto passesStay = [&](int card) {
        const uint64_t p = cards.cardhealth(card).storagePasses;
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * TSCapture::kWakeMs));
        return cards.cardhealth(card).storagePasses == p;
    };
    struct Want {
        int card;
        const char* name;
        int rate;
    };
    for (const Want w : {Want{0, "A", 48000}, Want{1, "BB", 48000}}) {
        const CardHealth h = cards.cardhealth(w.card);
        EXPECT_EQ(h.name, w.name);
        EXPECT_TRUE(h.running);
        EXPECT_TRUE(h.available);
        EXPECT_EQ(h.rate, w.rate);
        EXPECT_EQ(h.lostPeriods, cards.device(w.card)->lostPeriods());
        EXPECT_TRUE(passesGrow(w.card)) << w.name;
    }
    EXPECT_FALSE(cards.cardhealth(7).running);  // no card there

    cards.device(1)->stopcapture();
    EXPECT_FALSE(cards.cardhealth(1).running);
    EXPECT_FALSE(cards.cardhealth(1).available);
    EXPECT_TRUE(passesStay(1));
    EXPECT_TRUE(passesGrow(0));

    writeText(file, driverFile("A", "inputs = 2\nfail = the server went away\n"));
    int32_t selector = KORD_NOTICE_RESET;
    {
        TAsioHost& host = cards.device(0)->host();
        std::lock_guard h(host.Lock());
        ASSERT_EQ(host.Control(signal::kSignalPostNotice, &selector), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return cards.device(0)->lost(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(cards.cardhealth(0).running);
    EXPECT_FALSE(cards.cardhealth(0).available);
    EXPECT_TRUE(passesStay(0));  // no stream, no storage thread while it is away

    writeText(file, driverFile("A", "inputs = 2\n"));
    ASSERT_TRUE(waitUntil([&] { return cards.cardhealth(0).available; },
                          std::chrono::milliseconds(TSCapture::kRetryMs * 3)));
    EXPECT_TRUE(passesGrow(0));
    cards.closesoundcards();
}

// The driver cannot be reopened after a reset (its server went away): the open
// recording is finished at once, one line says so, the card is retried
// quietly, and when the driver opens again the armed channel records into a
// new file by itself.
TEST_F(CaptureTest, ACardWhoseDriverWentAwayIsRetriedAndRecordsAgain) {
    const std::string file = driverDir + "/a.driver";
    writeText(file, driverFile("A", "inputs = 2\ninput.1 = ramp\n"));
    installDescriptorHandlers(dispatcher(), nullptr);
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    TChannel ch("Away", dev, 0, false);
    ch.mypath = sandbox.root() + "/away";
    ch.connect(dev);
    ch.startrecording();
    ASSERT_TRUE(waitUntil([&] { return dev->deliveredPeriods() > 20; }, std::chrono::seconds(5)));

    writeText(file, driverFile("A", "inputs = 2\ninput.1 = ramp\nfail = the server went away\n"));
    int32_t selector = KORD_NOTICE_RESET;
    {
        std::lock_guard h(dev->host().Lock());
        ASSERT_EQ(dev->host().Control(signal::kSignalPostNotice, &selector), 0);
    }
    ASSERT_TRUE(waitUntil([&] { return dev->lost(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(ch.fileOpen());
    EXPECT_TRUE(ch.recording);
    std::this_thread::sleep_for(std::chrono::milliseconds(TSCapture::kRetryMs * 2 + 500));
    EXPECT_EQ(count("Card 0 (KORD Signal) is unavailable: Asio driver failed! (the server went away); 1 open "
                    "recording(s) finished, retrying every 2 s"),
              1u);

    writeText(file, driverFile("A", "inputs = 2\ninput.1 = ramp\n"));
    ASSERT_TRUE(waitUntil([&] { return !dev->lost() && !dev->stopped(); },
                          std::chrono::milliseconds(TSCapture::kRetryMs * 3)));
    EXPECT_TRUE(waitUntil([&] { return ch.fileOpen(); }, std::chrono::seconds(5)));
    EXPECT_EQ(count("Card 0 (KORD Signal) is back after "), 1u) << testing::PrintToString(log());
    ch.stoprecording();
    ch.disconnect();
    cards.closesoundcards();
    dispatcher().processMessages();
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(sandbox.root() + "/away")) {
        if (e.path().extension() != ".wav") continue;
        WavContent w = readWav(e.path().string());
        ASSERT_TRUE(w.ok);
        EXPECT_GT(w.samples.size(), 0u);
        EXPECT_EQ(firstRampBreak(w.samples), -1) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);  // before the driver went away and after it came back
}

// The driver goes away and comes back different, twice: at another rate it
// cannot leave and with one input of two, then as it was. Each time one line
// says how it came back. The channels record at the rate the card has (every
// file labelled with the rate of its audio); those whose input is gone wait,
// say why (one line each, and through notRecording), open no file and
// resume by themselves with one line once it is back.
TEST_F(CaptureTest, ACardThatComesBackDifferentIsRecordedAsItIsNow) {
    const std::string file = driverDir + "/a.driver";
    auto card = [&](int rate, int inputs, const std::string& fail) {
        writeText(file, "name = A\nclsid = {4B4F5244-5349-474E-414C-000000000001}\nlibrary = " KORD_DRIVER_DIR
                        "/libkord_asio_signal.so\nbuffersize = 256\nrate = " +
                            std::to_string(rate) + "\nrates = " + std::to_string(rate) +
                            "\ninputs = " + std::to_string(inputs) +
                            "\ninput.1 = sine:1000:0.5\ninput.2 = ramp\n" + fail);
    };
    card(48000, 2, "");
    installDescriptorHandlers(dispatcher(), nullptr);
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    struct Ch {
        const char* name;
        int input;
        bool stereo;
        std::unique_ptr<TChannel> ch;
    } chans[] = {{"Tone", 0, false, nullptr}, {"Ramp", 1, false, nullptr}, {"Pair", 0, true, nullptr}};
    for (Ch& c : chans) {
        c.ch = std::make_unique<TChannel>(c.name, dev, c.input, c.stereo);
        c.ch->mypath = sandbox.root() + "/" + c.name;
        c.ch->connect(dev);
        c.ch->startrecording();
    }
    auto away = [&] {
        const uint64_t before = dev->deliveredPeriods();
        EXPECT_TRUE(waitUntil([&] { return dev->deliveredPeriods() > before + 40; }, std::chrono::seconds(5)));
        card(48000, 2, "fail = the server went away\n");
        int32_t selector = KORD_NOTICE_RESET;
        {
            std::lock_guard h(dev->host().Lock());
            ASSERT_EQ(dev->host().Control(signal::kSignalPostNotice, &selector), 0);
        }
        ASSERT_TRUE(waitUntil([&] { return dev->lost(); }, std::chrono::seconds(5)));
    };
    auto back = [&](int rate, int inputs) {
        card(rate, inputs, "");
        ASSERT_TRUE(waitUntil([&] { return !dev->lost() && !dev->stopped(); },
                              std::chrono::milliseconds(TSCapture::kRetryMs * 3)));
        EXPECT_EQ(dev->devicerate, rate);
    };

    away();
    back(44100, 1);
    EXPECT_EQ(count("Card 0 (KORD Signal) came back at 44100 Hz (was 48000 Hz)"), 1u);
    EXPECT_EQ(count("Card 0 (KORD Signal) came back with 1 inputs (was 2)"), 1u);
    EXPECT_TRUE(waitUntil([&] { return chans[0].ch->fileOpen(); }, std::chrono::seconds(5)));
    EXPECT_EQ(chans[0].ch->fileState().format.nSamplesPerSec, 44100u);
    for (const Ch* c : {&chans[1], &chans[2]}) {
        SCOPED_TRACE(c->name);
        TChannel& ch = *c->ch;
        EXPECT_EQ(ch.notRecording(), "input 2 of card KORD Signal is gone");
        EXPECT_EQ(count(std::string(c->name) + " waiting: input 2 of card KORD Signal is gone"), 1u);
        EXPECT_TRUE(ch.recording);
        EXPECT_FALSE(ch.fileOpen());
    }

    away();
    back(48000, 2);
    EXPECT_EQ(count("Card 0 (KORD Signal) came back at 48000 Hz (was 44100 Hz)"), 1u);
    for (Ch& c : chans) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(waitUntil([&] { return c.ch->fileOpen(); }, std::chrono::seconds(5)));
        EXPECT_EQ(c.ch->notRecording(), "");
        EXPECT_EQ(count(std::string(c.name) + " resumes: input 2 of card KORD Signal is back"),
                  c.input == 0 && !c.stereo ? 0u : 1u);
    }
    EXPECT_TRUE(waitUntil([&] { return dev->deliveredPeriods() > 40; }, std::chrono::seconds(5)));
    for (Ch& c : chans) {
        c.ch->stoprecording();
        c.ch->disconnect();
    }
    cards.closesoundcards();
    dispatcher().processMessages();
    // The tone's files, one from each time the card was there; the others
    // have none from the time their input was gone.
    for (Ch& c : chans) {
        SCOPED_TRACE(c.name);
        std::multiset<uint32_t> rates;
        for (auto& e : std::filesystem::directory_iterator(sandbox.root() + "/" + c.name)) {
            if (e.path().extension() != ".wav") continue;
            const WavContent w = readWav(e.path().string());
            ASSERT_TRUE(w.ok);
            ASSERT_GE(w.fmt.size(), 8u);
            const uint32_t rate = w.fmt[4] | w.fmt[5] << 8 | w.fmt[6] << 16 | uint32_t(w.fmt[7]) << 24;
            rates.insert(rate);
            if (c.input == 0 && !c.stereo) {
                EXPECT_NEAR(frequency(w.samples, static_cast<int>(rate)), 1000.0, 2.0) << e.path();
            }
        }
        if (c.input == 0 && !c.stereo)
            EXPECT_EQ(rates, (std::multiset<uint32_t>{44100, 48000, 48000}));
        else
            EXPECT_EQ(rates, (std::multiset<uint32_t>{48000, 48000}));
    }
}

// The storage thread stalls (here: the channel list stays locked, as behind a
// disk that hangs). The driver's thread never waits for it: the pool runs low,
// the keeper adds blocks and says so, and periods that find no block at all are
// counted and reported once the storage thread runs again.
TEST_F(CaptureTest, AStalledStorageThreadCostsBlocksThenPeriodsNeverTheDriver) {
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 1\nbuffersize = 32\n"));
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    ASSERT_TRUE(cards.startsoundcards());
    TSCapture* dev = cards.device(0);
    uint64_t stalledPasses = 0;
    {
        std::lock_guard stall(dev->listLock());
        // 1024 blocks of 32 frames last 0.7 s; the keeper adds 512 a second.
        ASSERT_TRUE(waitUntil([&] { return dev->lostPeriods() > 0; }, std::chrono::seconds(20)));
        EXPECT_GT(dev->extrablocks(), 0);
        // The card's health shows the stall: its storage thread makes no
        // passes, and the periods lost are the device's.
        stalledPasses = cards.cardhealth(0).storagePasses;
        const uint64_t lostBefore = dev->lostPeriods();
        const CardHealth h = cards.cardhealth(0);
        EXPECT_GE(h.lostPeriods, lostBefore);
        EXPECT_LE(h.lostPeriods, dev->lostPeriods());
        EXPECT_TRUE(h.available);  // the driver is there; only the storage is stuck
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * TSCapture::kWakeMs));
        EXPECT_EQ(cards.cardhealth(0).storagePasses, stalledPasses);
    }
    EXPECT_TRUE(waitUntil([&] { return cards.cardhealth(0).storagePasses > stalledPasses; },
                          std::chrono::seconds(5)));
    const uint64_t lost = dev->lostPeriods();
    ASSERT_TRUE(waitUntil([&] { return count("========= Periods lost for card 0, total: ") > 0; },
                          std::chrono::seconds(5)));
    EXPECT_GE(count("========= New buffer allocated for card 0, total buffers: "), 1u);
    // Delivery goes on once the storage thread runs again.
    const uint64_t delivered = dev->deliveredPeriods();
    EXPECT_TRUE(waitUntil([&] { return dev->deliveredPeriods() > delivered + 100; }, std::chrono::seconds(5)));
    EXPECT_GE(dev->lostPeriods(), lost);
    cards.closesoundcards();
}
