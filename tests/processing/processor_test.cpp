/*
 * Tests the conversion queue TProcessor against real recordings built by the fixture. Each case
 * feeds the queue through a saved task list, AddFile or a posted descriptor message, then pumps
 * the main-thread dispatcher until the queue is idle. It then checks the status-log texts, the
 * descriptor statuses and the list files under `base`. Log checks start at the index `from` taken
 * in SetUp, so lines left by earlier cases in the shared status log are ignored. The list files
 * are written by a saver in the background, so cases call flushLists, Destroy or the destructor
 * before reading them.
 */
#include "processing/processor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/dispatcher.h"
#include "processing/listsaver.h"
#include "recording/descriptorhandlers.h"
#include "recording/kordfile.h"
#include "recordingfixture.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// Each case gets its own app-data sandbox, a temporary data folder and a cfg that CfgScope
// restores afterwards; `base` is the folder whose list files TProcessor reads and writes.
class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg.samplerate = 0;  // 8000 Hz lists
        cfg.normalize = false;
        // The data and output paths both point at the test's temporary folder, where the WAVs and
        // descriptors are also written.
        cfg.datapath = dir.path();
        cfg.outpath = dir.path();
        // `base` ends in a slash because list names are appended to it directly (base +
        // kTaskFile).
        base = sandbox.root() + "/base/";
        // The folder must exist so that the list files can be written into it.
        fs::create_directories(base);
        // Marks how many status-log lines exist already; if earlier cases left 5, from = 5 and
        // log() starts with the sixth line.
        from = test::logTexts().size();
    }

    // A finished 8000 Hz mono recording waiting for MP3 conversion.
    std::string recording(const std::string& name, double seconds = 0.3, int status = kStatusFinished) {
        // opt{} gives the default MP3 options; the WAV lies in the temporary folder under the
        // recording's name.
        KORDdata d = test::mp3Descriptor(dir / (name + ".wav"), 8000, opt{});
        // The status is overridable so that a case can save descriptors that are already final and
        // must be skipped.
        d.status = status;
        // One channel of tone; the descriptor path returned is what the queue and its lists hold.
        return test::makeRecording(dir.path(), name, d, 1, seconds);
    }
    // Splits a list file into lines; text after the last '\n' is not returned, so "a\nb\n" gives
    // {"a", "b"}.
    std::vector<std::string> listFile(const char* name) {
        std::vector<std::string> lines;
        std::string text = test::readText(base + name);
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(text.substr(at, nl - at));
        return lines;
    }
    std::vector<std::string> log() { return test::logTexts(from); }
    // Both conditions are needed: the queue can be empty while the last file is still converting.
    bool idle(TProcessor& q) { return !q.working() && q.files().empty(); }

    test::AppDataSandbox sandbox;
    // Built before SetUp runs, so it snapshots cfg before SetUp changes it and its destructor puts
    // the old values back.
    test::CfgScope cfgScope;
    test::TempDir dir;
    std::string base;
    size_t from = 0;
};

}  // namespace

TEST_F(QueueTest, NoSavedQueueStartsNothing) {
    TProcessor q(base);
    // With no task file, LoadTasks logs nothing, and the check below shows it also creates no
    // empty task file.
    q.LoadTasks();
    EXPECT_FALSE(q.working());
    EXPECT_TRUE(q.files().empty());
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(fs::exists(base + TProcessor::kTaskFile));
}

TEST_F(QueueTest, FinalDescriptorsInTheSavedQueueAreDropped) {
    // The saved queue is written with "\r\n" line ends; both entries are final, so nothing is
    // queued or logged.
    test::writeText(base + TProcessor::kTaskFile,
                    recording("a", 0.1, kStatusFinal) + "\r\n" + recording("b", 0.1, kStatusFinal) + "\r\n");
    TProcessor q(base);
    q.LoadTasks();
    EXPECT_FALSE(q.working());
    EXPECT_TRUE(q.files().empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(QueueTest, SavedQueueIsConvertedInOrder) {
    std::string a = recording("a"), b = recording("b"), c = recording("c");
    test::writeText(base + TProcessor::kTaskFile, a + "\n" + b + "\n" + c + "\n");
    TProcessor q(base);
    q.LoadTasks();
    // Conversion results reach the log as posted messages, so the main thread pumps them until the
    // queue is idle, for up to 30 seconds by default.
    ASSERT_TRUE(test::pumpUntil([&] { return idle(q); }));
    // One count line (with two leading spaces), then a started/compressed pair per file in the
    // order of the saved list.
    std::vector<std::string> expected = {"  3 files queued for compression",
                                         "Compression started for: a",
                                         "File: a compressed.",
                                         "Compression started for: b",
                                         "File: b compressed.",
                                         "Compression started for: c",
                                         "File: c compressed."};
    EXPECT_EQ(log(), expected);
    for (const auto& k : {a, b, c}) EXPECT_EQ(test::readDescriptor(k).status, kStatusFinal);
    q.flushLists();
    // Once every file is converted, the flushed task list holds no lines.
    EXPECT_TRUE(listFile(TProcessor::kTaskFile).empty());
}

// Files arriving while one converts wait in order; a failure is listed and the
// next file still starts. The lists on disk follow every change.
TEST_F(QueueTest, FailureIsListedAndTheQueueGoesOn) {
    // Shared with the processor; the test expects it to be set by the time the queue has drained.
    auto cleanupevent = std::make_shared<Event>(false);
    // `good` lasts 1 s so that `bad` and `last` are added while it is still converting.
    std::string good = recording("good", 1.0), bad = recording("bad"), last = recording("last");
    // Without its WAV, `bad` fails with "No such file or directory" while its descriptor stays.
    fs::remove(dir / "bad.wav");
    TProcessor q(base, cleanupevent);
    q.AddFile(good);
    q.AddFile(bad);
    q.AddFile(last);
    q.flushLists();
    // The task list holds all three in the order they were added.
    EXPECT_EQ(listFile(TProcessor::kTaskFile), (std::vector<std::string>{good, bad, last}));
    ASSERT_TRUE(test::pumpUntil([&] { return idle(q); }));
    EXPECT_TRUE(cleanupevent->isSet());
    auto lines = log();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Unable to compress file: bad. No such file or directory"),
        lines.end());
    EXPECT_EQ(lines.back(), "File: last compressed.");
    // Only the failed file is in the broken list; `last` still converts after it.
    EXPECT_EQ(q.brokenfiles(), std::vector<std::string>{bad});
    q.flushLists();
    EXPECT_EQ(listFile(TProcessor::kBrokenFile), std::vector<std::string>{bad});
    EXPECT_TRUE(listFile(TProcessor::kTaskFile).empty());
    EXPECT_EQ(test::readDescriptor(bad).status, kStatusFailed);
    // The failed list is kept across runs and never retried.
    q.Destroy();
    // A new processor on the same base reads the broken list at construction, without LoadTasks.
    TProcessor again(base);
    EXPECT_EQ(again.brokenfiles(), std::vector<std::string>{bad});
}

// What the recording writer posts reaches the queue through WriteKORDFile.
TEST_F(QueueTest, DescriptorMessageFeedsTheQueue) {
    TProcessor q(base);
    // The handlers route WriteKORDFile messages to this callback, which queues the posted
    // descriptor path.
    installDescriptorHandlers(dispatcher(), [&](const std::string& path) { q.AddFile(path); });
    std::string kord = recording("posted");
    postkordfile(kord, test::readDescriptor(kord), MessageId::WriteKORDFile);
    ASSERT_TRUE(test::pumpUntil([&] { return test::logHas("File: posted compressed.", from); }));
    EXPECT_EQ(test::readDescriptor(kord).status, kStatusFinal);
}

// Closing in the middle of a conversion (SIGTERM and every orderly stop): the
// job is cut short, not failed, and converted again at the next start.
TEST_F(QueueTest, ConversionCutShortByClosingIsRetried) {
    // 600 s of audio keeps the conversion running when the processor is stopped.
    std::string kord = recording("long", 600.0);
    {
        TProcessor q(base);
        q.AddFile(kord);
        ASSERT_TRUE(test::pumpUntil([&] { return test::logHas("Compression started for: long", from); }));
        // DoNotStart before Destroy keeps anything new from starting while the running job is cut
        // short.
        q.DoNotStart();
        q.Destroy();
        // The interrupted file stays in the task list and does not enter the broken list.
        EXPECT_EQ(listFile(TProcessor::kTaskFile), std::vector<std::string>{kord});
        EXPECT_TRUE(listFile(TProcessor::kBrokenFile).empty());
    }
    // Still finished, not failed, and its WAV is kept for the retry.
    EXPECT_EQ(test::readDescriptor(kord).status, kStatusFinished);
    EXPECT_TRUE(fs::exists(dir / "long.wav"));
    for (const std::string& line : log())
        EXPECT_EQ(line.find("Unable to compress"), std::string::npos) << line;
    // Called only to process messages still pending from the first processor, so they fall before
    // the new mark taken next.
    test::logTexts();
    from = test::logTexts().size();
    TProcessor q(base);
    q.LoadTasks();
    EXPECT_EQ(log().front(), "  1 files queued for compression");
    // 60 s because the retry converts the whole 600 s recording.
    ASSERT_TRUE(test::pumpUntil([&] { return idle(q); }, std::chrono::seconds(60)));
    EXPECT_EQ(test::readDescriptor(kord).status, kStatusFinal);
}

TEST_F(QueueTest, FilesAddedAfterDoNotStartAreSavedNotConverted) {
    std::string a = recording("a"), b = recording("b");
    {
        TProcessor q(base);
        // After DoNotStart, added files are listed but none is converted.
        q.DoNotStart();
        q.AddFile(a);
        q.AddFile(b);
        EXPECT_FALSE(q.working());
    }
    // Read without flushLists: leaving the scope has written the list.
    EXPECT_EQ(listFile(TProcessor::kTaskFile), (std::vector<std::string>{a, b}));
    EXPECT_EQ(test::readDescriptor(a).status, kStatusFinished);
}

// A crash loses nothing: the saved queue already holds what was added, and
// the next start converts it.
TEST_F(QueueTest, QueueSurvivesACrash) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a threaded program into a forked child";
#endif
    std::string a = recording("a", 600.0);  // still converting when the child dies
    // The child builds its own processor; the parent only waits and then reloads what the child
    // saved.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TProcessor q(base);
        q.AddFile(a);
        q.flushLists();  // handed to the disk in the background: wait for it
        _exit(0);        // dies while converting: no destructor, no orderly save
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The child must end through _exit; a crash or a signal would fail here before the list is
    // checked.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(listFile(TProcessor::kTaskFile), std::vector<std::string>{a});
    TProcessor q(base);
    q.LoadTasks();
    // The new processor finds the file the child was converting and queues it again.
    EXPECT_EQ(log().front(), "  1 files queued for compression");
    ASSERT_TRUE(test::pumpUntil([&] { return idle(q); }));
    EXPECT_EQ(test::readDescriptor(a).status, kStatusFinal);
}

// The list files are written by the saver thread: many changes end in the last
// content; a write that fails is logged once, kept, and written when it can be.
TEST_F(QueueTest, ListSaverCoalescesAndRetries) {
    // Its folder does not exist yet, so every save to it fails until the folder is created below.
    const std::string missing = dir / "later/list.kodb";
    {
        ListSaver saver(std::chrono::milliseconds(10));
        // A hundred saves of one file; after the flush only the last content is on disk.
        for (int i = 0; i < 100; ++i) saver.save(base + "many.kodb", {"line" + std::to_string(i)});
        saver.save(missing, {"kept"});
        // Waits for the pending writes, as in the crash case, before the file is read.
        saver.flush();
        EXPECT_EQ(listFile("many.kodb"), std::vector<std::string>{"line99"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several retries
        fs::create_directories(dir / "later");
        // Once the folder exists, a later retry writes the kept content.
        ASSERT_TRUE(test::pumpUntil([&] { return fs::exists(missing); }));
    }
    // The saver writes each line followed by '\n'.
    EXPECT_EQ(test::readText(missing), "kept\n");
    auto lines = log();
    // Several failed retries, yet exactly one "Could not save" line for the path.
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [&](const std::string& l) { return l.rfind("Could not save " + missing + ": ", 0) == 0; }),
              1);
    // The recovery is logged once the write succeeds.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Saved " + missing + " again"), lines.end());
}
