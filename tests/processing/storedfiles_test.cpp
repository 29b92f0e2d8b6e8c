// What the recorder reads back from disk (queue files, descriptors, the paths
// they name) may be damaged or crafted. Each case puts a victim file outside
// the recorder's folders, or a file that is no descriptor, where a stored path
// leads, and checks that it survives byte for byte and that the refusal is
// logged once with the path and the reason.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/clock.h"
#include "processing/cleanup.h"
#include "processing/converter.h"
#include "processing/processor.h"
#include "recording/kordfile.h"
#include "recordingfixture.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

class StoredFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg.samplerate = 0;
        cfg.normalize = false;
        cfg.cleanupdays = 30;
        cfg.chcount = 0;
        cfg.datapath = root / "Data";
        cfg.outpath = root / "Recordings";
        base = root / "base/";
        for (const auto& f : {cfg.datapath, cfg.outpath, base, outside}) fs::create_directories(f);
        test::writeText(victim, std::string(5000, 'v'));
        before = test::readFile(victim);
        from = test::logTexts().size();
    }

    // A descriptor as the writer leaves it, `days` old, naming `audio`.
    KORDdata record(const std::string& audio, double days = 0) {
        KORDdata d = test::mp3Descriptor(audio, 8000, opt{});
        d.started = d.stopped = now() - days;
        return d;
    }
    std::string kord(const std::string& name) const { return cfg.datapath + "/" + name + ".kord"; }
    bool victimIntact() const { return fs::exists(victim) && test::readFile(victim) == before; }
    // The refusal of `path` is logged exactly once, naming the reason.
    void expectRefusedOnce(const std::string& path, const std::string& reason) {
        int n = 0;
        for (const auto& l : test::logTexts(from))
            if (l.rfind("Refused " + path + ": ", 0) == 0) {
                ++n;
                EXPECT_NE(l.find(reason), std::string::npos) << l;
            }
        EXPECT_EQ(n, 1) << path;
    }

    test::AppDataSandbox sandbox;
    test::CfgScope cfgScope;
    test::SimulatedTime time{{2024, 7, 1, 12, 0, 0, 0}};
    test::TempDir root;
    std::string base, outside = root / "outside", victim = root / "outside/victim.txt";
    std::vector<uint8_t> before;
    size_t from = 0;
};

}  // namespace

// Every line of "audiotask.kodb" and "brokenfiles.kodb" that is not a
// descriptor of the data folder is dropped; the file it names is not touched.
TEST_F(StoredFilesTest, QueueFilesListOnlyDescriptorsOfTheDataFolder) {
    const std::string outsideKord = outside + "/victim.kord";
    fs::copy_file(victim, outsideKord);
    const std::string wrongSize = kord("wrongsize");
    test::writeText(wrongSize, std::string(5000, 'k'));
    const std::string link = kord("link");
    fs::create_symlink(outsideKord, link);
    KORDdata nan = record(cfg.outpath + "/nan.wav");
    nan.started = std::numeric_limits<double>::quiet_NaN();
    KORDdata version = record(cfg.outpath + "/version.wav");
    version.KORDdataversion = 7;
    KORDdata status = record(cfg.outpath + "/status.wav");
    status.status = 9;
    writekordfile(kord("nan"), nan);
    writekordfile(kord("version"), version);
    writekordfile(kord("status"), status);
    const struct {
        std::string path, reason;
    } cases[] = {
        {victim, "not a descriptor (.kord) file"},
        {outsideKord, "outside the data folder"},
        {cfg.datapath + "/../outside/victim.kord", "\"..\""},
        {wrongSize, "size 5000 instead of 1372 bytes"},
        {link, "symbolic link"},
        {kord("nan"), "dates are not numbers"},
        {kord("version"), "unknown version 7"},
        {kord("status"), "unknown status 9"},
    };
    std::string lines;
    for (const auto& c : cases) lines += c.path + "\n";
    test::writeText(base + TProcessor::kTaskFile, lines);
    test::writeText(base + TProcessor::kBrokenFile, lines);
    std::map<std::string, std::vector<uint8_t>> kept;
    for (const auto& c : cases) kept[c.path] = test::readFile(c.path);
    {
        TProcessor q(base);
        q.LoadTasks();
        EXPECT_TRUE(q.files().empty());
        EXPECT_TRUE(q.brokenfiles().empty());
        q.Destroy();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(test::readFile(c.path), kept[c.path]);
        expectRefusedOnce(c.path, c.reason);  // once, though both lists name it
    }
    EXPECT_TRUE(victimIntact());
}

// A sound descriptor may still name audio outside the recording folders; the
// converter neither reads, replaces nor deletes it, and writes nothing beside it.
TEST_F(StoredFilesTest, ConverterActsOnlyOnAudioOfTheRecordingFolders) {
    const std::string victimWav = outside + "/victim.wav";
    test::writeWav(victimWav, 8000, 1, test::tone(8000, 1, 0.2));
    const auto victimWavBytes = test::readFile(victimWav);
    fs::create_directories(cfg.outpath + "/sub");
    fs::create_symlink(outside, cfg.outpath + "/linked");
    fs::create_symlink(victimWav, cfg.outpath + "/link.wav");
    const struct {
        const char* name;
        std::string audio, reason;
    } cases[] = {
        {"direct", victimWav, "outside the recording folders"},
        {"parent", cfg.outpath + "/sub/../../outside/victim.wav", "\"..\""},
        {"linkedfolder", cfg.outpath + "/linked/victim.wav", "outside the recording folders"},
        {"linkedfile", cfg.outpath + "/link.wav", "symbolic link"},
        {"relative", "outside/victim.wav", "not an absolute path"},
    };
    TConverter conv;
    conv.setReporter([](const Notice&) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string k = kord(c.name);
        writekordfile(k, record(c.audio));
        EXPECT_FALSE(conv.compress(k));
        EXPECT_NE(conv.errorstring().find(c.reason), std::string::npos) << conv.errorstring();
        EXPECT_EQ(test::readDescriptor(k).status, kStatusFailed);
        expectRefusedOnce(c.audio, c.reason);
    }
    // A link standing where the converted file would go is not written through.
    const std::string inside = cfg.outpath + "/inside.wav";
    test::writeWav(inside, 8000, 1, test::tone(8000, 1, 0.2));
    fs::create_symlink(victim, cfg.outpath + "/inside.mp3");
    writekordfile(kord("output"), record(inside));
    EXPECT_FALSE(conv.compress(kord("output")));
    expectRefusedOnce(cfg.outpath + "/inside.mp3", "symbolic link");
    EXPECT_TRUE(fs::exists(inside));

    EXPECT_EQ(test::readFile(victimWav), victimWavBytes);
    EXPECT_FALSE(fs::exists(outside + "/victim.mp3"));
    // A path that is no descriptor is not even read, let alone rewritten.
    EXPECT_FALSE(conv.compress(victim));
    EXPECT_TRUE(victimIntact());
}

// Cleanup deletes old recordings only: audio inside the recording folders, and
// only on the word of a whole, well-formed descriptor.
TEST_F(StoredFilesTest, CleanupDeletesOnlyOwnedAudioOfWellFormedDescriptors) {
    const std::string linkedFolder = cfg.outpath + "/linked";
    fs::create_symlink(outside, linkedFolder);
    KORDdata nan = record(cfg.outpath + "/nan.wav", 40);
    nan.started = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        KORDdata d;
        std::string audio;      // the file the descriptor names
        size_t truncateTo = 0;  // cut the descriptor to this size
    } cases[] = {
        {"outside", record(victim, 40), victim},
        {"parent", record(cfg.outpath + "/../outside/victim.txt", 40),
         cfg.outpath + "/../outside/victim.txt"},
        {"linked", record(linkedFolder + "/victim.txt", 40), linkedFolder + "/victim.txt"},
        {"nan", nan, cfg.outpath + "/nan.wav"},
        {"truncated", record(cfg.outpath + "/truncated.wav", 40), cfg.outpath + "/truncated.wav", 100},
    };
    for (const auto& c : cases) {
        if (c.audio.rfind(cfg.outpath + "/", 0) == 0 && !fs::exists(c.audio))
            test::writeText(c.audio, "audio");
        writekordfile(kord(c.name), c.d);
        if (c.truncateTo) fs::resize_file(kord(c.name), c.truncateTo);
    }
    // One that is really old and really owned goes, as it always did.
    const std::string owned = cfg.outpath + "/owned.wav";
    test::writeText(owned, "audio");
    writekordfile(kord("owned"), record(owned, 40));

    auto event = std::make_shared<Event>(false);
    CleanupThread t(event);
    t.SetLastCleanup(now() - 1.0);
    t.Start();
    time.advanceMs(1000);
    event->set();
    ASSERT_TRUE(
        test::pumpUntil([&] { return test::logHas("Cleanup finished. Deleted 1 recordings", from); }));
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_FALSE(fs::exists(kord("owned")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fs::exists(kord(c.name)));
        EXPECT_TRUE(fs::exists(c.audio));
    }
    EXPECT_TRUE(victimIntact());
    expectRefusedOnce(victim, "outside the recording folders");
    expectRefusedOnce(kord("nan"), "dates are not numbers");
    expectRefusedOnce(kord("truncated"), "size 100 instead of 1372 bytes");
}
