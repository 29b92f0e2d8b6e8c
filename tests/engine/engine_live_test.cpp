// Changing a running recorder in place: adding, removing and reconfiguring
// channels, the sample rate, the default folder and the global options, on
// cards that deliver only what the test hands them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "engine/engine.h"
#include "fakecards.h"
#include "recording/kordfile.h"
#include "scheduler/service.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

// The panels as a window keeps them: one per channel, in channel order,
// named after their channel; every status that arrives is noted against the
// panel it reached.
class PanelsView : public EngineView {
public:
    void channelCreated(int i, TChannel& ch) override { panels.insert(panels.begin() + i, ch.chname); }
    void channelRemoved(int i) override { panels.erase(panels.begin() + i); }
    void channelChanged(int i, TChannel& ch) override {
        panels.at(static_cast<size_t>(i)) = ch.chname;
        changed.push_back(i);
    }
    std::vector<std::string> panels;
    std::vector<int> changed;
    std::vector<std::pair<std::string, int>> statuses;  // panel, status
};

channel row(int card, int input, const std::string& name, const std::string& folder, int mode = 1) {
    channel r;
    r.card = card;
    r.chnum = input;
    r.name = name;
    r.folder = folder;
    r.mode = mode;
    return r;
}

void writeSettings(const config& c) {
    config copy = c;
    saveconfig(copy);
}

// The descriptors under the data folder, oldest first.
std::vector<KORDdata> descriptors() {
    std::vector<KORDdata> out;
    if (!fs::exists(cfg.datapath)) return out;
    for (auto& f : fs::recursive_directory_iterator(cfg.datapath)) {
        KORDdata d{};
        if (f.path().extension() == ".kord" && readkordfile(f.path().string(), d)) out.push_back(d);
    }
    std::sort(out.begin(), out.end(), [](const KORDdata& a, const KORDdata& b) {
        return a.started != b.started ? a.started < b.started : filePath(a) < filePath(b);
    });
    return out;
}

}  // namespace

class EngineLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        drainMainQueue();
        dispatcher().processMessages();
        loadconfig(cfg);
        dispatcher().on(MessageId::DrawStatus, [this](Message& m) {
            const auto i = static_cast<size_t>(m.target);
            view.statuses.push_back({i < view.panels.size() ? view.panels[i] : "(none)", m.value});
        });
    }
    void TearDown() override {
        dispatcher().on(MessageId::DrawStatus, [](Message&) {});
    }
    // Starts an engine over `cards` with the rows of `rows`.
    void start(Engine& e, const std::vector<channel>& rows, config c = cfg) {
        c.chcount = static_cast<int>(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) c.channels[i] = rows[i];
        writeSettings(c);
        e.startup();
        dispatcher().processMessages();
        view.statuses.clear();
    }
    // `seconds` of audio at `level` on card `card`, one second per block.
    void deliver(FakeCards& cards, int card, int level, int seconds) {
        for (int s = 0; s < seconds; ++s) {
            cards.deliver(card, level, 1000);
            time.advanceMs(1000);
        }
    }
    AppDataSandbox sandbox;
    SimulatedTime time{{2024, 5, 1, 10, 0, 0, 0}};
    PanelsView view;
};

// Removing the first of three channels: the others move up, and a status
// posted before the removal under an old number, as well as one posted after
// it, reaches the panel of its own channel. Schedules follow their channel;
// the card no channel uses any more stops.
TEST_F(EngineLiveTest, RemovingTheFirstOfThreeKeepsStatusesOnTheirPanels) {
    FakeCards cards({3, 2});
    Engine e(cards, &view);
    start(e, {row(1, 0, "A", cfg.outpath), row(0, 0, "B", cfg.outpath), row(0, 1, "C", cfg.outpath)});
    ASSERT_EQ(view.panels, (std::vector<std::string>{"A", "B", "C"}));
    auto at = [](int h, int m) { return encodeDateTime({2024, 5, 1, h, m, 0, 0}); };
    e.scheduler()->addschedule(0, at(12, 0), at(13, 0));
    e.scheduler()->addschedule(2, at(14, 0), at(15, 0));

    e.arm(1);  // their statuses wait in the queue under the numbers 1 and 2
    e.arm(2);
    e.removeChannel(0);
    e.disarm(0);  // "B", under its new number
    dispatcher().processMessages();

    EXPECT_EQ(view.panels, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(view.statuses,
              (std::vector<std::pair<std::string, int>>{
                  {"B", kStatusRecordingFile}, {"C", kStatusRecordingFile}, {"B", kStatusIdle}}));
    ASSERT_EQ(e.channelCount(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(e.channelAt(i).int_id, i);
    EXPECT_EQ(cfg.chcount, 2);
    EXPECT_EQ(cfg.channels[0].name, "B");
    EXPECT_EQ(cfg.channels[1].name, "C");
    ASSERT_EQ(e.scheduler()->getcount(), 1);
    EXPECT_EQ(e.scheduler()->getschedule(0).channel, 1);
    EXPECT_EQ(cards.stoppedCards, std::vector<int>{1});
    // The channel that still records delivers to its file under its new number.
    deliver(cards, 0, 900, 2);
    e.shutdown();
    dispatcher().processMessages();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 2u);  // B's short one and C's
    EXPECT_EQ(channelName(d[1]), "C");
    EXPECT_EQ(d[1].peakvalue, 900);
}

// A channel added to a running recorder gets the next number, its row and its
// panel, and records; at 256 channels nothing more is added, and a row whose
// card or input does not exist is refused with a clear error.
TEST_F(EngineLiveTest, AddingChannelsAndTheRefusals) {
    FakeCards cards({256, 2});
    Engine e(cards, &view);
    start(e, {row(0, 0, "A", cfg.outpath)});
    const int n = e.addChannel(row(1, 1, "New", cfg.outpath), 3);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(e.channelAt(1).int_id, 1);
    EXPECT_EQ(view.panels, (std::vector<std::string>{"A", "New"}));
    EXPECT_EQ(cfg.chcount, 2);
    EXPECT_EQ(cfg.channels[1].name, "New");
    EXPECT_EQ(cfg.mixerline[1], 3);
    EXPECT_EQ(cards.capture(1)->selectedline, 3);
    e.arm(1);
    deliver(cards, 1, 1234, 1);
    e.disarm(1);
    dispatcher().processMessages();
    ASSERT_EQ(descriptors().size(), 1u);
    EXPECT_EQ(descriptors()[0].peakvalue, 1234);

    struct Refusal {
        channel r;
        std::string error;
    };
    for (const Refusal& k : {Refusal{row(5, 0, "X", cfg.outpath), "Sound card not exist for channel: X"},
                             Refusal{row(1, 2, "Y", cfg.outpath), "Wrong recording mode for channel: Y"},
                             Refusal{row(-1, 0, "Z", cfg.outpath), "Sound card not exist for channel: Z"}}) {
        try {
            e.addChannel(k.r, 0);
            ADD_FAILURE() << k.error;
        } catch (const std::runtime_error& err) {
            EXPECT_EQ(err.what(), k.error);
        }
        EXPECT_EQ(e.channelCount(), 2);
        EXPECT_EQ(cfg.chcount, 2);
    }

    for (int i = 2; i < kMaxChannels; ++i)
        ASSERT_EQ(e.addChannel(row(0, i, "C" + std::to_string(i), cfg.outpath), 0), i);
    EXPECT_EQ(e.addChannel(row(0, 0, "C256", cfg.outpath), 0), -1);
    EXPECT_EQ(e.channelCount(), kMaxChannels);
    EXPECT_EQ(cfg.chcount, kMaxChannels);
    EXPECT_EQ(view.panels.size(), static_cast<size_t>(kMaxChannels));
    e.shutdown();
}

// Reconfiguring a recording channel stops it first (it does not start again),
// moves it to the chosen card and input with its new name, mode and folder;
// the card it left stops when no channel uses it.
TEST_F(EngineLiveTest, ChangingARecordingChannelStopsItAndMovesIt) {
    FakeCards cards({2, 2});
    Engine e(cards, &view);
    start(e, {row(0, 0, "A", cfg.outpath), row(1, 0, "B", cfg.outpath)});
    e.arm(0);
    deliver(cards, 0, 500, 1);
    const std::string own = sandbox.root() + "/own";
    channel next = row(1, 1, "A2", own, 0);
    next.voxlevel = 10;
    next.voxtime = 1;
    next.deltime = 0;
    e.changeChannel(0, next, 2);
    dispatcher().processMessages();

    TChannel& ch = e.channelAt(0);
    EXPECT_FALSE(ch.recording);
    EXPECT_FALSE(ch.fileOpen());
    EXPECT_EQ(ch.chname, "A2");
    EXPECT_EQ(ch.owner, cards.capture(1));
    EXPECT_EQ(ch.leftright, 1);
    EXPECT_EQ(ch.voxmode, 0);
    EXPECT_EQ(ch.mypath, own);
    EXPECT_EQ(ch.threshold.load(), 3277);
    EXPECT_EQ(cfg.channels[0].name, "A2");
    EXPECT_EQ(cfg.channels[0].card, 1);
    EXPECT_EQ(cfg.mixerline[1], 2);
    EXPECT_EQ(view.panels[0], "A2");
    EXPECT_EQ(view.changed, std::vector<int>{0});
    EXPECT_EQ(cards.stoppedCards, std::vector<int>{0});
    ASSERT_EQ(descriptors().size(), 1u);  // the recording made before the change, finished
    EXPECT_EQ(descriptors()[0].status, kStatusFinal);
    // Armed again it records from its new card into its new folder.
    e.arm(0);
    deliver(cards, 1, 8000, 2);
    e.disarm(0);
    dispatcher().processMessages();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(channelName(d[1]), "A2");
    EXPECT_EQ(filePath(d[1]).rfind(own + "/", 0), 0u) << filePath(d[1]);
    e.shutdown();
}

// A new sample rate: PCM mono 16-bit at that rate, MP3 back to constant bit
// rate at the highest bit rate of the rate's list, every card set to the rate
// (a recording channel goes on), and cards without channels stopped again.
TEST_F(EngineLiveTest, SampleRateChangeResetsTheOutputFormat) {
    struct Case {
        int index, rate, kbits;
    };
    for (const Case& k : {Case{5, 44100, 320}, Case{3, 22050, 160}, Case{0, 8000, 128}}) {
        SCOPED_TRACE(k.rate);
        FakeCards cards({2, 2});
        Engine e(cards, &view);
        config c = cfg;
        c.samplerate = 6;
        c.codec = Codec::Mp3;
        c.mp3.mp3mode = 2;
        c.mp3.bitrate = 7;
        c.mp3.avgbitrate = 4;
        pcmformat(48000, 2, 8, c.format);
        start(e, {row(0, 0, "A", cfg.outpath)}, c);
        e.arm(0);
        e.setSampleRate(k.index);
        EXPECT_EQ(cfg.samplerate, k.index);
        EXPECT_EQ(cfg.mp3.mp3mode, 0);
        EXPECT_EQ(BitrateFromIndex(cfg.mp3.bitrate), k.kbits);
        fWaveFormat pcm{};
        pcmformat(k.rate, 1, 16, pcm);
        EXPECT_EQ(cfg.format.fx.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(cfg.format.fx.nChannels, 1);
        EXPECT_EQ(cfg.format.fx.wBitsPerSample, 16);
        EXPECT_EQ(cfg.format.fx.nSamplesPerSec, static_cast<uint32_t>(k.rate));
        EXPECT_EQ(cfg.format.fx.nAvgBytesPerSec, pcm.fx.nAvgBytesPerSec);
        EXPECT_EQ(cards.rates, (std::vector<std::pair<int, int>>{{0, k.rate}, {1, k.rate}}));
        EXPECT_EQ(cards.stoppedCards, std::vector<int>{1});
        EXPECT_TRUE(e.channelAt(0).recording);
        EXPECT_EQ(e.channelAt(0).PCM.nSamplesPerSec, static_cast<uint32_t>(k.rate));
        e.shutdown();
        dispatcher().processMessages();
    }
    FakeCards cards({1});
    Engine e(cards, &view);
    start(e, {row(0, 0, "A", cfg.outpath)});
    EXPECT_THROW(e.setSampleRate(7), std::out_of_range);
    e.shutdown();
}

// The default folder: channels that used it follow (one that records finishes
// its file where it is and opens the next one, after the split, in the new
// folder); a channel with a folder of its own keeps it.
TEST_F(EngineLiveTest, DefaultFolderChangeLeavesOwnFoldersAlone) {
    FakeCards cards({2});
    Engine e(cards, &view);
    const std::string old = cfg.outpath, own = sandbox.root() + "/own", moved = sandbox.root() + "/moved";
    config c = cfg;
    c.splitinterval = 0;  // 1 minute
    start(e, {row(0, 0, "A", old), row(0, 1, "B", own)}, c);
    e.arm(0);
    deliver(cards, 0, 700, 30);
    e.setDefaultFolder(moved);
    EXPECT_EQ(cfg.outpath, moved);
    EXPECT_EQ(cfg.channels[0].folder, moved);
    EXPECT_EQ(cfg.channels[1].folder, own);
    EXPECT_EQ(e.channelAt(0).mypath, moved);
    EXPECT_EQ(e.channelAt(1).mypath, own);
    EXPECT_TRUE(e.channelAt(0).fileOpen());
    deliver(cards, 0, 700, 40);
    e.disarm(0);
    dispatcher().processMessages();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(filePath(d[0]).rfind(old + "/", 0), 0u) << filePath(d[0]);
    EXPECT_EQ(filePath(d[1]).rfind(moved + "/", 0), 0u) << filePath(d[1]);
    const auto samples = [&](const KORDdata& k) { return readWav(filePath(k)).samples.size(); };
    EXPECT_EQ(samples(d[0]), 60u * 44100u);  // the old folder's file is a whole minute
    EXPECT_EQ(samples(d[1]), 10u * 44100u);
    e.shutdown();
}

// The global options reach a channel that records: a shorter split length
// applies to the file being written, the output format to the next file.
TEST_F(EngineLiveTest, OptionsReachARecordingChannel) {
    FakeCards cards({1});
    Engine e(cards, &view);
    config c = cfg;
    c.splitinterval = 4;  // 30 minutes
    c.codec = Codec::Wav;
    start(e, {row(0, 0, "A", cfg.outpath)}, c);
    e.arm(0);
    deliver(cards, 0, 600, 30);
    config next = cfg;
    next.splitinterval = 0;  // 1 minute
    next.codec = Codec::Mp3;
    next.cleanupdays = 7;
    next.mask = "%name%-%hh%%nn%%ss%";
    e.setOptions(next);
    EXPECT_EQ(cfgOptions().cleanupdays, 7);
    deliver(cards, 0, 600, 40);
    e.disarm(0);
    dispatcher().processMessages();
    auto d = descriptors();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].format, Codec::Wav);
    EXPECT_EQ(d[0].status, kStatusFinal);
    EXPECT_EQ(readWav(filePath(d[0])).samples.size(), 60u * 44100u);
    EXPECT_EQ(d[1].format, Codec::Mp3);
    EXPECT_EQ(d[1].status, kStatusFinished);  // waits for its conversion to MP3
    EXPECT_EQ(fs::path(filePath(d[1])).filename().string(), "A-100100.wav");
    e.shutdown();
}
