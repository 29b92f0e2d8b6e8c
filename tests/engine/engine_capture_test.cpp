// A running recorder changed in place while its cards capture for real (the
// signal driver, paced in real time): the channel nobody touches records a
// counting ramp without a gap or a repeated sample through all of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>

#include "capture_drivers/capture/asiocaptures.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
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
    const std::string driverDir = sandbox.root() + "/drivers";
    fs::create_directories(driverDir);
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 4\ninput.1 = ramp\n"));
    writeText(driverDir + "/b.driver", driverFile("BB", "inputs = 2\n"));
    config c = cfg;
    c.samplerate = 6;  // 48000 Hz
    pcmformat(48000, 1, 16, c.format);
    c.splitinterval = 2;  // 15 minutes: no split within the test
    c.chcount = 3;
    c.channels[0] = row(0, 1, "Other", c.outpath);
    c.channels[1] = row(0, 0, "Ramp", c.outpath);
    c.channels[2] = row(1, 0, "B0", c.outpath);
    saveconfig(c);

    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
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
    const std::string driverDir = sandbox.root() + "/drivers";
    fs::create_directories(driverDir);
    writeText(driverDir + "/a.driver", driverFile("A", "inputs = 2\ninput.1 = ramp\n"));
    config c = cfg;
    c.samplerate = 6;  // 48000 Hz
    pcmformat(48000, 1, 16, c.format);
    c.splitinterval = 2;  // 15 minutes: no split within the test
    c.chcount = 64;
    for (int i = 0; i < c.chcount; ++i)
        c.channels[static_cast<size_t>(i)] = row(0, 0, "R" + std::to_string(i), c.outpath);
    saveconfig(c);

    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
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

namespace {

// Runs the main loop for `ms` of real time, ticking the engine as the
// programs' loops do.
void runTicking(Engine& e, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        dispatcher().waitAndProcess(std::chrono::milliseconds(10));
        e.tick();
    }
}

// A small file system of its own for a recording folder; unmounted when
// done. Empty path when this user may not mount one.
struct SmallTmpfs {
    explicit SmallTmpfs(const std::string& at) : path(at) {
        fs::create_directories(at);
        if (std::system(("mount -t tmpfs -o size=4m kordtest " + at + " 2>/dev/null").c_str()) != 0) path.clear();
    }
    ~SmallTmpfs() {
        if (!path.empty()) std::system(("umount " + path).c_str());
    }
    std::string path;
};

}  // namespace

// The alarms a running recorder raises from real capture: a silent input,
// an overdriven one, a folder that cannot be made and a nearly full file
// system, each once, on the subject it is about, and to the view.
TEST(EngineCapture, AlarmsFromRealCapture) {
    AppDataSandbox sandbox;
    drainMainQueue();
    loadconfig(cfg);
    const std::string driverDir = sandbox.root() + "/drivers";
    fs::create_directories(driverDir);
    writeText(driverDir + "/a.driver",
              driverFile("A", "inputs = 4\ninput.1 = silence\ninput.2 = sine:1000:2\ninput.3 = ramp\n"));
    SmallTmpfs small(sandbox.root() + "/small");
    writeText(sandbox.root() + "/blocker", "a file where a folder should be");
    config c = cfg;
    c.samplerate = 6;  // 48000 Hz
    pcmformat(48000, 1, 16, c.format);
    c.splitinterval = 2;
    // One second instead of 300 and 2: the test would otherwise wait minutes.
    c.alarms.silenceSeconds = 1;
    c.alarms.clipSeconds = 1;
    c.alarms.diskFreeMB = 8;  // above the 4 MB file system below
    const std::string heardFile = sandbox.root() + "/heard.txt";
    writeText(sandbox.root() + "/alarm.sh",
              "#!/bin/sh\necho \"$KORD_ALARM_KIND $KORD_ALARM_STATE $KORD_ALARM_SUBJECT\" >> " + heardFile + "\n");
    fs::permissions(sandbox.root() + "/alarm.sh", fs::perms::owner_all);
    c.alarms.command = sandbox.root() + "/alarm.sh";
    c.chcount = 4;
    c.channels[0] = row(0, 0, "Quiet", c.outpath);
    c.channels[1] = row(0, 1, "Loud", c.outpath);
    c.channels[2] = row(0, 2, "Blocked", sandbox.root() + "/blocker/sub");
    c.channels[3] = row(0, 2, "Small", small.path.empty() ? c.outpath : small.path);
    saveconfig(c);

    struct View : EngineView {
        std::vector<std::pair<int, AlarmEvent>> seen;
        void alarm(const AlarmEvent& e, int channel) override { seen.emplace_back(channel, e); }
    } view;
    AsioCaptures cards(DriverFolders::withFolders({driverDir}));
    Engine e(cards, &view);
    const size_t logStart = statusLog().lines().size();
    e.startup();
    e.armAll();
    runTicking(e, 2500);
    // The settings' command hears of them too, on a thread of its own.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (readText(heardFile).find("clipping raised Loud") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        runTicking(e, 100);
    EXPECT_NE(readText(heardFile).find("silence raised Quiet\n"), std::string::npos) << readText(heardFile);
    EXPECT_NE(readText(heardFile).find("clipping raised Loud\n"), std::string::npos) << readText(heardFile);
    e.disarmAll();
    runTicking(e, 1100);  // disarmed: the channels' alarms end
    e.shutdown();
    dispatcher().processMessages();

    std::vector<std::string> log;
    for (size_t i = logStart; i < statusLog().lines().size(); ++i) {
        const std::string& l = statusLog().lines()[i];
        log.push_back(l.substr(l.find("; ") + 2));
    }
    auto count = [&](const std::string& start) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(count("Alarm: silence on Quiet: peak below -60 dBFS for 1 s"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(count("Alarm: clipping on Loud: full-scale samples for 1 s"), 1);
    EXPECT_EQ(count("Alarm: silence on Loud"), 0);
    EXPECT_EQ(count("Alarm: clipping on Quiet"), 0);
    EXPECT_EQ(count("Blocked not recording: the folder " + sandbox.root() + "/blocker/sub cannot be made"), 1);
    EXPECT_EQ(count("Alarm cleared: silence on Quiet after "), 1);
    EXPECT_EQ(count("Alarm cleared: clipping on Loud after "), 1);
    if (!small.path.empty()) {
        EXPECT_EQ(count("Alarm: disk-space on " + small.path + ": 3 MB free, below 8 MB; 0.0 hours left at the current write rate"), 1)
            << ::testing::PrintToString(log);
    }
    // The view hears each with the channel it is about.
    auto heard = [&](AlarmKind k, const std::string& subject) {
        for (const auto& [ch, ev] : view.seen)
            if (ev.kind == k && ev.subject == subject && ev.raised) return ch;
        return -2;
    };
    EXPECT_EQ(heard(AlarmKind::Silence, "Quiet"), 0);
    EXPECT_EQ(heard(AlarmKind::Clipping, "Loud"), 1);
    if (!small.path.empty()) {
        EXPECT_EQ(heard(AlarmKind::DiskSpace, small.path), -1);
    }
}
