// The recorder configured by its user, end to end: the settings dialog adds
// two channels (one voice-activated), switches the output to MP3 and the
// split length to one minute, is confirmed with "&Ok", and the recorder then
// records with exactly those settings from a real capture device (the signal
// driver, paced in real time).
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "capture_drivers/capture/asiocaptures.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "engine/engine.h"
#include "recording/kordfile.h"
#include "signal_analysis.h"
#include "testsupport.h"
#include "ui/core/mainform.h"
#include "ui/settings/attach.h"
#include "ui/settings/channelform.h"
#include "ui/settings/mp3options.h"
#include "ui/settings/settingsform.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

void pick(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

// Runs the main thread's events and messages for `ms` of real time.
void runFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        processEvents();
        dispatcher().waitAndProcess(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST(SettingsEndToEnd, ConfiguredThroughTheDialogsThenRecorded) {
    ensureApp();
    AppDataSandbox sandbox;
    drainMainQueue();
    loadconfig(cfg);
    const std::string driverDir = sandbox.root() + "/drivers";
    fs::create_directories(driverDir);
    writeText(driverDir + "/signal.driver",
              "name = Signal\nclsid = {4B4F5244-5349-474E-414C-000000000021}\nlibrary = " KORD_DRIVER_DIR
              "/libkord_asio_signal.so\nrate = 48000\nbuffersize = 256\ninputs = 4\n"
              "input.1 = sine:440:0.5\ninput.2 = sine:330:0.5\ninput.3 = silence\ninput.4 = ramp\n");
    config c = cfg;
    c.samplerate = 6;  // 48000 Hz, the card's own rate
    pcmformat(48000, 1, 16, c.format);
    c.chcount = 1;
    c.channels[0] = {0, 0, "Main", 32768, c.outpath, 1, 5, 2, 0, false};
    saveconfig(c);

    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    TMainForm form;
    form.mainLoopLevel = 0;
    Engine engine(cards, &form);
    engine.startup();
    form.startupFinished();
    auto* settings = new Tsettings(engine, settingsHost(form), &form);
    attachSettings(form, *settings);
    form.show();
    ASSERT_EQ(engine.channelCount(), 1);

    // Two channels through "&Add...": "Voice" on the second input, voice
    // activated; "Desk" on the fourth (the counting ramp), manual.
    DialogScript script;
    script
        .then([](QDialog* d) {
            auto* f = qobject_cast<Tchannelform*>(d);
            ASSERT_NE(f, nullptr);
            f->chname->setText("Voice");
            pick(f->chan, 1);
            f->voxmode->setChecked(true);
            f->voxlevel->setValue(5);
            f->voxtime->setValue(1);
            f->deltime->setValue(0);
            f->OkButton->click();
        })
        .then([](QDialog* d) {
            auto* f = qobject_cast<Tchannelform*>(d);
            ASSERT_NE(f, nullptr);
            f->chname->setText("Desk");
            pick(f->chan, 3);
            f->manualmode->setChecked(true);
            f->OkButton->click();
        })
        .then([](QDialog* d) {  // MP3 at a constant 128 kbit/s
            auto* o = qobject_cast<TMP3Options*>(d);
            ASSERT_NE(o, nullptr);
            o->mp3mode->setCurrentIndex(0);
            o->cbitrate->setCurrentIndex(o->cbitrate->findText("128"));
            o->OkButton->click();
        });
    settings->showPage(Tsettings::Channels);
    settings->AddButton->click();
    settings->AddButton->click();
    settings->showPage(Tsettings::Recording);
    pick(settings->codecbox, 1);
    settings->compressor->click();
    pick(settings->interval, 0);  // "1 Min"
    settings->OkButton->click();
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(script.unexpected, 0);
    ASSERT_EQ(settings->chlist->count(), 3);
    EXPECT_EQ(settings->chlist->item(2)->text(),
              "[Desk]  Signal : " + QString::fromStdString(cards.rowinputname(cfg.channels[2])));

    // The saved settings.
    const std::string xml = readText(cfg.basepath + "config.xml");
    EXPECT_NE(xml.find("Codec=\"1\""), std::string::npos);
    EXPECT_NE(xml.find("SplitInterval=\"0\""), std::string::npos);
    config saved;
    loadconfig(saved);
    ASSERT_EQ(saved.chcount, 3);
    EXPECT_EQ(saved.channels[1].name, "Voice");
    EXPECT_EQ(saved.channels[1].mode, 0);
    EXPECT_EQ(saved.channels[1].chnum, 1);
    EXPECT_EQ(saved.channels[1].voxtime, 1);
    EXPECT_EQ(saved.channels[2].name, "Desk");
    EXPECT_EQ(saved.channels[2].mode, 1);
    EXPECT_EQ(saved.channels[2].chnum, 3);
    EXPECT_EQ(saved.codec, Codec::Mp3);
    EXPECT_EQ(saved.mp3.mp3mode, 0);
    EXPECT_EQ(BitrateFromIndex(saved.mp3.bitrate, 48000), 128);
    EXPECT_EQ(saved.splitinterval, 0);

    // What the recorder then makes: every channel armed for a second and a half.
    form.StartAllAction->trigger();
    runFor(1500);
    form.StopAllAction->trigger();
    runFor(100);
    engine.shutdown();
    dispatcher().processMessages();

    std::map<std::string, KORDdata> byName;
    for (auto& f : fs::recursive_directory_iterator(cfg.datapath)) {
        KORDdata d{};
        if (f.path().extension() == ".kord" && readkordfile(f.path().string(), d)) byName[channelName(d)] = d;
    }
    ASSERT_EQ(byName.size(), 3u);
    for (const char* name : {"Main", "Voice", "Desk"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.count(name));
        const KORDdata& d = byName[name];
        // Finished as WAV, waiting for the conversion into MP3 at 128 kbit/s.
        EXPECT_EQ(d.status, kStatusFinished);
        EXPECT_EQ(d.format, Codec::Mp3);
        EXPECT_EQ(d.mp3mode, 0);
        EXPECT_EQ(d.bitrate, saved.mp3.bitrate);
        const WavContent w = readWav(filePath(d));
        ASSERT_TRUE(w.ok);
        EXPECT_GT(w.samples.size(), 24000u);  // well over half a second at 48 kHz
        if (std::string(name) == "Desk") {
            EXPECT_EQ(firstRampBreak(w.samples), -1);
        }
        if (std::string(name) == "Voice") {
            EXPECT_NEAR(frequency(w.samples, 48000), 330, 5);
        }
    }
}
