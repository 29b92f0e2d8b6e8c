// A running recorder changed in place while its cards capture for real (the
// signal driver, paced in real time): the channel nobody touches records a
// counting ramp without a gap or a repeated sample through all of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "capture_asio/capture/asiocaptures.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "engine/engine.h"
#include "recording/kordfile.h"
#include "signal_analysis.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

std::string driverFile(const std::string& name, const std::string& extra) {
    return "name = " + name + "\nclsid = {4B4F5244-5349-474E-414C-00000000001" +
           std::to_string(name.size() % 10) +
           "}\nlibrary = " KORD_DRIVER_DIR "/libkord_asio_signal.so\nrate = 48000\nbuffersize = 256\n" +
           extra;
}

channel row(int card, int input, const std::string& name, const std::string& folder) {
    channel r;
    r.card = card;
    r.chnum = input;
    r.name = name;
    r.folder = folder;
    r.mode = 1;
    return r;
}

// Handles the main thread's messages for `ms` of real time.
void runFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
        dispatcher().waitAndProcess(std::chrono::milliseconds(10));
}

}  // namespace

TEST(EngineCapture, UntouchedChannelRecordsWithoutAGapWhileOthersChange) {
    AppDataSandbox sandbox;
    drainMainQueue();
    loadconfig(cfg);
    const std::string registry = sandbox.root() + "/registry";
    fs::create_directories(registry);
    writeText(registry + "/a.driver", driverFile("A", "inputs = 4\ninput.1 = ramp\n"));
    writeText(registry + "/b.driver", driverFile("BB", "inputs = 2\n"));
    config c = cfg;
    c.samplerate = 6;  // 48000 Hz
    pcmformat(48000, 1, 16, c.format);
    c.splitinterval = 2;  // 15 minutes: no split within the test
    c.chcount = 3;
    c.channels[0] = row(0, 1, "Other", c.outpath);
    c.channels[1] = row(0, 0, "Ramp", c.outpath);
    c.channels[2] = row(1, 0, "B0", c.outpath);
    saveconfig(c);

    AsioCaptures cards(TAsioRegistry::withFolders({registry}));
    Engine e(cards);
    e.startup();
    ASSERT_EQ(e.channelCount(), 3);
    e.armAll();
    runFor(300);

    const int added = e.addChannel(row(0, 2, "Added", cfg.outpath), 0);
    ASSERT_EQ(added, 3);
    e.arm(added);
    runFor(200);
    e.changeChannel(0, row(0, 3, "Changed", cfg.outpath), 0);
    e.arm(0);
    runFor(200);
    e.removeChannel(0);  // the ramp's channel becomes number 0
    ASSERT_EQ(e.channelAt(0).chname, "Ramp");
    EXPECT_EQ(e.channelAt(0).int_id, 0);
    runFor(200);
    cards.setrate(1, 44100);  // the other card restarts at another rate
    EXPECT_EQ(cards.capture(1)->devicerate, 44100);
    runFor(200);
    config next = cfg;
    next.mask = "%name%-later-%hh%%nn%%ss%";
    next.overlap = 5;
    e.setOptions(next);
    e.setDefaultFolder(sandbox.root() + "/moved");
    e.setAgc(true);
    runFor(300);
    e.removeChannel(2);  // "Added", after the ramp
    runFor(200);
    e.disarmAll();
    dispatcher().processMessages();
    e.shutdown();
    dispatcher().processMessages();

    std::vector<std::string> ramps;
    for (auto& f : fs::recursive_directory_iterator(cfg.datapath)) {
        KORDdata d{};
        if (f.path().extension() == ".kord" && readkordfile(f.path().string(), d) && channelName(d) == "Ramp")
            ramps.push_back(filePath(d));
    }
    ASSERT_EQ(ramps.size(), 1u);  // one file from arming to disarming
    WavContent w = readWav(ramps[0]);
    ASSERT_TRUE(w.ok);
    EXPECT_GT(w.samples.size(), 48000u);  // about 1.6 s were recorded
    EXPECT_EQ(firstRampBreak(w.samples), -1);
}

// Channels armed in one action begin with the same frame: 64 channels
// of one ramp input hold the same first sample, however long arming each
// of them takes while the card keeps capturing.
TEST(EngineCapture, ChannelsArmedTogetherStartOnTheSameFrame) {
    AppDataSandbox sandbox;
    drainMainQueue();
    loadconfig(cfg);
    const std::string registry = sandbox.root() + "/registry";
    fs::create_directories(registry);
    writeText(registry + "/a.driver", driverFile("A", "inputs = 2\ninput.1 = ramp\n"));
    config c = cfg;
    c.samplerate = 6;  // 48000 Hz
    pcmformat(48000, 1, 16, c.format);
    c.splitinterval = 2;  // 15 minutes: no split within the test
    c.chcount = 64;
    for (int i = 0; i < c.chcount; ++i)
        c.channels[static_cast<size_t>(i)] = row(0, 0, "R" + std::to_string(i), c.outpath);
    saveconfig(c);

    AsioCaptures cards(TAsioRegistry::withFolders({registry}));
    Engine e(cards);
    e.startup();
    ASSERT_EQ(e.channelCount(), 64);
    runFor(200);  // the card runs: arming happens while it captures
    e.armAll();
    runFor(300);
    e.disarmAll();
    dispatcher().processMessages();
    e.shutdown();
    dispatcher().processMessages();

    std::vector<int16_t> first;
    for (auto& f : fs::recursive_directory_iterator(cfg.datapath)) {
        KORDdata d{};
        if (f.path().extension() != ".kord" || !readkordfile(f.path().string(), d)) continue;
        WavContent w = readWav(filePath(d));
        ASSERT_TRUE(w.ok) << filePath(d);
        ASSERT_FALSE(w.samples.empty());
        first.push_back(w.samples.front());
    }
    ASSERT_EQ(first.size(), 64u);
    for (int16_t s : first) EXPECT_EQ(s, first.front());
}
