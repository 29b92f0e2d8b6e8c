#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "config/config.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "fakecards.h"
#include "process.h"
#include "recording/kordfile.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;

namespace {

class RecordingPost : public PostProcessing {
public:
    void addFile(const std::string& p) override { files.push_back(p); }
    void destroyQueue() override { destroyed = true; }
    std::vector<std::string> files;
    bool destroyed = false;
};

std::vector<std::string> logTexts(size_t from) {
    std::vector<std::string> out;
    const auto& all = statusLog().lines();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find("; ") + 2));
    return out;
}

void writeSettings(const config& c) {
    config copy = c;
    saveconfig(copy);
}

}  // namespace

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainMainQueue();
        dispatcher().processMessages();
        logFrom = statusLog().lines().size();
        loadconfig(cfg);  // derived folders of the sandbox
    }
    AppDataSandbox sandbox;
    SimulatedTime time{{2024, 5, 1, 10, 0, 0, 0}};
    size_t logFrom = 0;
};

// A row whose card or input is not here keeps its place, its settings and
// its panel; it says why it waits, once, and the rows around it record.
TEST_F(EngineTest, KeepsRowsWithoutCardOrInputAndSavesThemUnchanged) {
    config c = cfg;
    c.chcount = 5;
    c.channels[0] = {0, 0, "A", 1, c.outpath, 1, 5, 2, 1, false};
    c.channels[1] = {3, 0, "NoCard", 1, c.outpath, 1, 5, 2, 1, false};
    c.channels[2] = {1, 1, "B", 1, c.outpath,
                     1, 5, 2,   1, true};  // card 1 has 3 inputs: pair 1 does not exist
    c.channels[3] = {1, 2, "C", 1, c.outpath, 1, 5, 2, 1, false};
    c.channels[4] = {1, 0, "D", 1, c.outpath, 1, 5, 2, 1, true};
    c.autostart = true;
    writeSettings(c);
    FakeCards cards({2, 3});
    {
        Engine e(cards);
        e.startup();
        dispatcher().processMessages();
        ASSERT_EQ(e.channelCount(), 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(e.channelAt(i).int_id, i);
        EXPECT_EQ(e.channelAt(1).waitingFor, "card missing: card 3");
        EXPECT_EQ(e.channelAt(2).waitingFor, "input missing: pair 2 of Card 1");
        for (int i : {0, 3, 4}) {
            EXPECT_EQ(e.channelAt(i).waitingFor, "");
            EXPECT_TRUE(e.channelAt(i).fileOpen());
        }
        // Armed by auto-start, but with nothing to record from: no file.
        EXPECT_TRUE(e.channelAt(1).recording);
        EXPECT_FALSE(e.channelAt(1).fileOpen());
        // The retry says nothing new while the cause stays.
        time.clock().advance(std::chrono::seconds(5));
        e.tick();
        EXPECT_TRUE(cards.stopUnusedCalled);
        e.shutdown();
    }
    auto log = logTexts(logFrom);
    const std::vector<std::string> expectedStart = {
        "KORD System Initialization...",
        "Loading settings...",
        "Starting Channels...",
        "Sound card not exist for channel: NoCard (card missing: card 3); kept, it starts when that is here",
        "Wrong recording mode for channel: B (input missing: pair 2 of Card 1); kept, it starts when that is here",
        "KORD System Activated."};
    ASSERT_GE(log.size(), expectedStart.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), expectedStart);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("NoCard (card missing") != std::string::npos; }),
              1);
    EXPECT_EQ(log.back(), "KORD Closed.");
    // Every row is saved as it was; the waiting ones keep their volume, the
    // others read theirs back; each card is remembered by name.
    config saved;
    loadconfig(saved);
    ASSERT_EQ(saved.chcount, 5);
    const char* names[] = {"A", "NoCard", "B", "C", "D"};
    const int volumes[] = {1000, 1, 1, 1002, 1000};
    const char* cardnames[] = {"Card 0", "", "", "Card 1", "Card 1"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(saved.channels[i].name, names[i]);
        EXPECT_EQ(saved.channels[i].card, c.channels[i].card);
        EXPECT_EQ(saved.channels[i].chnum, c.channels[i].chnum);
        EXPECT_EQ(saved.channels[i].volume, volumes[i]);
        EXPECT_EQ(saved.channels[i].cardname, cardnames[i]);
        EXPECT_EQ(saved.channels[i].id, i + 1);
    }
}

// Cards are found by name: a card that failed (a JACK server not running)
// never hands its number to another card's audio, and when it comes its
// channels start as they were set up, armed when they were armed.
TEST_F(EngineTest, FindsCardsByNameAndStartsWaitingRowsWhenTheirCardComes) {
    config c = cfg;
    c.chcount = 3;
    c.autostart = true;
    c.channels[0] = {0, 0, "Studio A", 1, c.outpath, 1, 5, 2, 1, false, "JACK"};
    c.channels[1] = {0, 1, "Studio B", 1, c.outpath, 1, 5, 2, 1, false, "JACK"};
    c.channels[2] = {1, 0, "Phone", 1, c.outpath, 1, 5, 2, 1, false, "USB"};
    writeSettings(c);
    // JACK failed: the test signal sits at card 0 and the USB card moved down.
    FakeCards cards({8, 2}, {}, {"Signal", "USB"});
    cards.plugLater("JACK", 4);
    Engine e(cards);
    e.startup();
    dispatcher().processMessages();
    EXPECT_EQ(e.channelAt(0).waitingFor, "card missing: JACK");
    EXPECT_EQ(e.channelAt(1).waitingFor, "card missing: JACK");
    EXPECT_EQ(e.channelAt(2).owner, cards.capture(1));
    EXPECT_TRUE(e.channelAt(2).fileOpen());
    // Nothing records the signal card; nobody uses it, so it stops.
    EXPECT_TRUE(cards.capture(0)->connected.empty());
    EXPECT_EQ(cards.stoppedCards, std::vector<int>{0});
    // Not yet time to retry.
    e.tick();
    EXPECT_TRUE(cards.retried.empty());
    time.clock().advance(Engine::kCardRetry);
    e.tick();
    EXPECT_EQ(cards.retried, std::vector<std::string>{"JACK"});  // once for both rows
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e.channelAt(i).waitingFor, "");
        EXPECT_EQ(e.channelAt(i).owner, cards.capture(2));
        EXPECT_TRUE(e.channelAt(i).recording);
        EXPECT_TRUE(e.channelAt(i).fileOpen());
    }
    EXPECT_EQ(cfg.channels[0].card, 2);
    cards.deliver(2, 900, 500);
    e.shutdown();
    const auto log = logTexts(logFrom);
    for (const char* line : {"Card JACK is here: channel Studio A starts", "Record started: Studio A",
                             "Record complete: Studio B"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
}

// Two cards of one name: said once; a row takes the one at its own number.
TEST_F(EngineTest, TwoCardsOfOneNameAreReportedAndTheRowNumberDecides) {
    config c = cfg;
    c.chcount = 2;
    c.channels[0] = {1, 0, "Left", 1, c.outpath, 1, 5, 2, 1, false, "Twin"};
    c.channels[1] = {5, 0, "Right", 1, c.outpath, 1, 5, 2, 1, false, "Twin"};
    writeSettings(c);
    FakeCards cards({2, 2}, {}, {"Twin", "Twin"});
    Engine e(cards);
    e.startup();
    EXPECT_EQ(e.channelAt(0).owner, cards.capture(1));
    EXPECT_EQ(e.channelAt(1).owner, cards.capture(0));
    time.clock().advance(Engine::kCardRetry);
    e.tick();
    e.shutdown();
    const auto log = logTexts(logFrom);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "Cards 0, 1 are all named \"Twin\": a channel takes the one at its own card number, "
                         "else card 0"),
              1);
}

TEST_F(EngineTest, ClampsTo256RowsAndStartsNothingWithoutCards) {
    config c = cfg;
    c.chcount = 300;
    c.autostart = true;
    writeSettings(c);
    FakeCards none({});
    Engine e(none);
    e.startup();
    EXPECT_EQ(e.channelCount(), 0);
    EXPECT_EQ(cfg.chcount, 300);  // rows untouched without cards
    e.shutdown();

    FakeCards one({256});
    c.chcount = 300;
    c.autostart = false;
    for (int i = 0; i < kMaxChannels; ++i) c.channels[i].chnum = i;
    writeSettings(c);
    Engine e2(one);
    e2.startup();
    EXPECT_EQ(e2.channelCount(), 256);
    e2.shutdown();
}

// The devices' volumes are the system's: start-up takes each channel's volume
// from its device's mixer and writes none; a device without a mixer leaves
// the stored volume as it was, through the run and into the saved settings
// (saving 0 there would mute the microphone the next run records from).
TEST_F(EngineTest, VolumesAreReadFromMixersNeverWrittenAndKeptWithoutOne) {
    config c = cfg;
    c.chcount = 3;
    c.channels[0] = {0, 1, "NoMixer", 777, c.outpath, 1, 5, 2, 1, false};
    c.channels[1] = {1, 2, "Mixer", 888, c.outpath, 1, 5, 2, 1, false};
    c.channels[2] = {1, 0, "ChangedMeanwhile", 999, c.outpath, 1, 5, 2, 1, false};
    writeSettings(c);
    FakeCards cards({3, 3}, /*noMixer=*/{0});
    {
        Engine e(cards);
        e.startup();
        ASSERT_EQ(e.channelCount(), 3);
        EXPECT_EQ(cards.volumeSets, 0);
        EXPECT_EQ(cfg.channels[0].volume, 777);
        EXPECT_EQ(cfg.channels[1].volume, 1002);
        EXPECT_EQ(cfg.channels[2].volume, 1000);
        // Changed outside KORD while it runs: the device's value is saved.
        cards.volumes[{cards.capture(1), 0}] = 4321;
        e.shutdown();
    }
    EXPECT_EQ(cards.volumeSets, 0);
    config saved;
    loadconfig(saved);
    EXPECT_EQ(saved.channels[0].volume, 777);
    EXPECT_EQ(saved.channels[1].volume, 1002);
    EXPECT_EQ(saved.channels[2].volume, 4321);
}

TEST_F(EngineTest, RecordingOpenAtExitIsFinishedAndQueued) {
    config c = cfg;
    c.chcount = 1;
    c.autostart = true;
    c.codec = Codec::Mp3;  // every recording needs conversion
    writeSettings(c);
    FakeCards cards({2});
    RecordingPost post;
    {
        Engine e(cards, nullptr, &post);
        e.startup();
        ASSERT_TRUE(e.channelAt(0).recording);
        cards.deliver(0, 500, 1000);
        e.shutdown();
    }
    EXPECT_TRUE(cards.closed);
    ASSERT_EQ(post.files.size(), 1u);
    EXPECT_TRUE(post.destroyed);
    KORDdata d{};
    ASSERT_TRUE(readkordfile(post.files[0], d));
    EXPECT_EQ(d.status, kStatusFinished);
    EXPECT_EQ(d.peakvalue, 500);
    EXPECT_TRUE(std::filesystem::exists(filePath(d)));
}

// The scheduler file is loaded at start-up: a window already open starts its
// channel at once, later ones start and stop on time, an event for a channel
// not in use is logged and dropped, and the file is saved at exit.
TEST_F(EngineTest, RunsTheSchedulerFileAndSavesItAtExit) {
    config c = cfg;
    c.chcount = 2;
    for (int i = 0; i < 2; ++i)
        c.channels[i] = {0, i, "S" + std::to_string(i), 1, c.outpath, 1, 5, 2, 1, false};
    writeSettings(c);
    const std::string file = cfg.basepath + "scheduler.xml";
    writeText(file,
              "<Scheduler Version=\"3\"><Scheduler Enabled=\"1\" Count=\"3\"/>"
              "<Schedule0 Channel=\"0\" Start=\"09:00:00\" Stop=\"11:00:00\"/>"
              "<Schedule1 Channel=\"1\" Start=\"10:30:00\" Stop=\"10:45:00\"/>"
              "<Schedule2 Channel=\"7\" Start=\"10:30:00\" Stop=\"10:40:00\"/></Scheduler>");
    FakeCards cards({2});
    auto at = [](int h, int m) { return fromDateTime(encodeDateTime({2024, 5, 1, h, m, 0, 0})); };
    {
        Engine e(cards);
        e.startup();
        ASSERT_NE(e.scheduler(), nullptr);
        EXPECT_TRUE(e.channelAt(0).recording);
        EXPECT_FALSE(e.channelAt(1).recording);
        // Started by hand before its window: the scheduled start leaves it be.
        time.clock().runUntil(at(10, 29));
        e.arm(1);
        time.clock().runUntil(at(10, 31));
        EXPECT_TRUE(e.channelAt(1).recording);
        time.clock().runUntil(at(10, 46));
        EXPECT_FALSE(e.channelAt(1).recording);
        EXPECT_TRUE(e.channelAt(0).recording);
        // Stopped by hand before its window closes: the scheduled stop does nothing.
        e.disarm(0);
        time.clock().runUntil(at(11, 1));
        EXPECT_FALSE(e.channelAt(0).recording);
        std::filesystem::remove(file);
        e.shutdown();
    }
    dispatcher().processMessages();
    const auto log = logTexts(logFrom);
    for (const char* line :
         {"Scheduler turned ON.", "Scheduler: channel index 7 is not in use, start ignored",
          "Scheduler: channel index 7 is not in use, stop ignored"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
    EXPECT_NE(readText(file).find("<Schedule2 Channel=\"7\" Start=\"10:30:00\" Stop=\"10:40:00\" />"),
              std::string::npos);
}

// A scheduler file that cannot be read costs its schedules, not the start-up.
TEST_F(EngineTest, UnreadableSchedulerFileDoesNotEndTheStartUp) {
    config c = cfg;
    c.chcount = 1;
    c.channels[0] = {0, 0, "A", 1, c.outpath, 1, 5, 2, 1, false};
    writeSettings(c);
    writeText(cfg.basepath + "scheduler.xml", "<Scheduler Version=\"3\"><Scheduler Ena");
    FakeCards cards({2});
    Engine e(cards);
    EXPECT_NO_THROW(e.startup());
    e.shutdown();
    dispatcher().processMessages();
    const auto log = logTexts(logFrom);
    bool reported = false;
    for (auto& l : log) reported |= l.find("Exception detected: Scheduler file ") == 0;
    EXPECT_TRUE(reported);
    EXPECT_EQ(readText(cfg.basepath + "scheduler.xml.bad"), "<Scheduler Version=\"3\"><Scheduler Ena");
}

// A run killed while it recorded leaves its descriptor at status 1; the next
// start finishes it from the audio, wherever the descriptor says it was
// written, and queues it like any finished recording. A kill just after a
// split leaves a file of its header only: an empty recording, final as it is.
TEST_F(EngineTest, RecordingLeftOpenByAKilledRunIsFinishedAtTheNextStart) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool folderChanged;  // the channel got a folder of its own before the restart
        bool headerOnly;
    };
    const Case cases[] = {
        {"settings unchanged", false, false},
        {"channel's folder changed", true, false},
        {"killed at a split", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        time.clock().advance(std::chrono::minutes(1));
        config c = cfg;
        c.chcount = 1;
        c.autostart = true;
        c.codec = Codec::Mp3;  // the recording needs conversion
        c.channels[0].folder = c.outpath;
        writeSettings(c);
        FakeCards cards({2});
        RecordingPost post;
        std::string kord, audio;
        const std::string aside = sandbox.root() + "/aside";
        fs::remove_all(aside);
        {
            Engine e(cards, nullptr, &post);
            e.startup();
            cards.deliver(0, 700, 2000);
            dispatcher().processMessages();  // the descriptor at status 1 is written
            KORDdata d{};
            for (auto& f : fs::recursive_directory_iterator(cfg.datapath))
                if (f.path().extension() == ".kord" && readkordfile(f.path().string(), d) &&
                    d.status == kStatusRecording) {
                    kord = f.path().string();
                    audio = filePath(d);
                }
            ASSERT_FALSE(kord.empty());
            // What a kill leaves: the open recording's files as they are now.
            fs::create_directories(aside);
            fs::copy_file(kord, aside + "/k");
            fs::copy_file(audio, aside + "/a");
            if (k.headerOnly) fs::resize_file(aside + "/a", 44);
            e.shutdown();
        }
        fs::copy_file(aside + "/k", kord, fs::copy_options::overwrite_existing);
        fs::copy_file(aside + "/a", audio, fs::copy_options::overwrite_existing);
        post.files.clear();
        c.autostart = false;
        if (k.folderChanged) c.channels[0].folder = sandbox.root() + "/own";
        writeSettings(c);
        KORDdata d{};
        {
            Engine e(cards, nullptr, &post);
            e.startup();
            EXPECT_TRUE(waitUntil(
                [&] {
                    dispatcher().processMessages();
                    return readkordfile(kord, d) && d.status != kStatusRecording;
                },
                std::chrono::seconds(20)));
            e.shutdown();
        }
        ASSERT_TRUE(readkordfile(kord, d));
        if (k.headerOnly) {
            EXPECT_TRUE(post.files.empty());
            EXPECT_EQ(d.status, kStatusFinal);
            EXPECT_EQ(d.stopped, d.started);
            EXPECT_EQ(fs::file_size(audio), 44u);
            continue;
        }
        EXPECT_EQ(post.files, std::vector<std::string>{kord});
        EXPECT_EQ(d.status, kStatusFinished);
        EXPECT_EQ(d.peakvalue, 700);
        EXPECT_GT(millisecondsBetween(d.started, d.stopped), 0);
    }
}
