/*
 * Exercises the descriptor file functions. writekordfile and readkordfile store the fixed-size
 * KORDdata record, setChannelName and setFilePath cut text to fit its fields, and deletekordfile
 * and kordvalid remove and check records. postkordfile queues a write as a message that carries
 * its own copy of the record. Failures become status-log lines only once the dispatcher processes
 * its messages, which is why loggedLines runs processMessages. The concurrency tests check that a
 * reader sees one whole record while a writer rewrites the file, and that reading does not wait on
 * the descriptor's named lock.
 */
#include "recording/kordfile.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include <cstring>
#include <filesystem>
#include <thread>

#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "platform/namedlock.h"
#include "platform/paths.h"
#include "testsupport.h"

using namespace kord;

namespace {
KORDdata sample() {
    KORDdata d{};
    d.KORDdataversion = 2;
    d.started = encodeDateTime({2024, 5, 1, 10, 0, 0, 0});
    d.stopped = d.started;
    d.status = kStatusRecording;
    d.samplerate = 44100;
    setChannelName(d, "Channel1");
    setFilePath(d, "/rec/2024-05-01-10-00-00-Channel1.wav");
    pcmformat(44100, 1, 16, d.waveformat);
    d.mp3crc = 1;
    return d;
}

// Returns only the lines added while messages are processed now, with each line's prefix up to the
// first "; " removed.
std::vector<std::string> loggedLines() {
    size_t before = statusLog().lines().size();
    dispatcher().processMessages();
    const auto& all = statusLog().lines();
    std::vector<std::string> out;
    for (size_t i = before; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find("; ") + 2));
    return out;
}
}  // namespace

TEST(KordFile, WritesExactlyTheRecordAtItsOffsets) {
    test::AppDataSandbox sb;
    std::string p = sb.root() + "/10-00-00-Channel1.kord";
    KORDdata d = sample();
    writekordfile(p, d);
    auto bytes = test::readFile(p);
    ASSERT_EQ(bytes.size(), 1372u);
    int32_t status;
    std::memcpy(&status, &bytes[24], 4);
    EXPECT_EQ(status, 1);
    // The path is stored as 16-bit units with the low byte first, so its leading '/' is followed
    // by a zero byte.
    EXPECT_EQ(bytes[290], '/');
    EXPECT_EQ(bytes[291], 0);
    KORDdata back{};
    ASSERT_TRUE(readkordfile(p, back));
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
    EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
}

TEST(KordFile, TextFieldsAreCutToTheirUnits) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Lengths count 16-bit units: 129 ASCII characters are cut to 128. A character needing two
    // units is dropped whole when only one unit is left.
    const Case cases[] = {
        {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), std::string(128, 'a')},
        {"Kanal Ü ñ 日本", "Kanal Ü ñ 日本"},
        // 127 units, then a character needing a surrogate pair: it does not fit whole.
        {std::string(127, 'a') + "\xF0\x9F\x8E\xB5", std::string(127, 'a')},
    };
    for (const auto& c : cases) {
        KORDdata d{};
        setChannelName(d, c.in);
        EXPECT_EQ(channelName(d), c.out);
    }
    KORDdata d{};
    setFilePath(d, std::string(300, 'p'));
    EXPECT_EQ(filePath(d).size(), 260u);
}

TEST(KordFile, ShortAndEmptyFilesAndFailures) {
    test::AppDataSandbox sb;
    // Empties the queue first so that loggedLines sees only the three failures below.
    test::drainMainQueue();
    KORDdata full = sample();
    std::string p = sb.root() + "/short.kord";
    auto bytes =
        std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&full), reinterpret_cast<uint8_t*>(&full) + 100);
    test::writeText(p, std::string(bytes.begin(), bytes.end()));
    KORDdata r;
    // Filling the target with 0xAB shows which bytes the read overwrote.
    std::memset(&r, 0xAB, sizeof r);
    // A file shorter than the record still reads as a success; only its 100 bytes are copied.
    ASSERT_TRUE(readkordfile(p, r));
    EXPECT_EQ(std::memcmp(&r, &full, 100), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&r)[100], 0xAB);  // the rest stays as it was

    test::writeText(sb.root() + "/empty.kord", "");
    // An empty file and a missing file both fail, but each logs its own line, in the order checked
    // below.
    EXPECT_FALSE(readkordfile(sb.root() + "/empty.kord", r));
    EXPECT_FALSE(readkordfile(sb.root() + "/missing.kord", r));
    // A write into a folder that does not exist logs its failure rather than throwing.
    writekordfile(sb.root() + "/no/such/folder/x.kord", full);
    auto lines = loggedLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Read from KORD file failed");
    EXPECT_EQ(lines[1].rfind("Can not open KORD file for reading: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("Can not open KORD file for writing: ", 0), 0u) << lines[2];

    EXPECT_TRUE(deletekordfile(p));
    EXPECT_FALSE(std::filesystem::exists(p));
    KORDdata invalid = full;
    invalid.samplerate = 0;
    EXPECT_FALSE(kordvalid(invalid));
    EXPECT_TRUE(kordvalid(full));
}

TEST(KordFile, ReadersNeverSeeATornRecord) {
    test::AppDataSandbox sb;
    std::string p = sb.root() + "/10-00-00-Channel1.kord";
    // b differs from a in status, peak and path, so a record mixing parts of both would match
    // neither.
    KORDdata a = sample(), b = sample();
    b.status = kStatusFinal;
    b.peakvalue = 32767;
    setFilePath(b, "/rec/other/path.mp3");
    writekordfile(p, a);
    std::atomic<bool> stop{false};
    std::thread w([&] {
        // Alternates between the two records until stopped, racing the 2000 reads below.
        for (int i = 0; !stop; ++i) writekordfile(p, i % 2 ? a : b);
    });
    for (int i = 0; i < 2000; ++i) {
        KORDdata r{};
        ASSERT_TRUE(readkordfile(p, r));
        ASSERT_TRUE(std::memcmp(&r, &a, sizeof r) == 0 || std::memcmp(&r, &b, sizeof r) == 0);
    }
    stop = true;
    w.join();
}

// A reader takes no lock: one that finds the descriptor's lock held (a write
// under way, here by this very thread) reads at once, and leaves no lock file.
TEST(KordFile, ReadersTakeNoLock) {
    test::AppDataSandbox sb;
    const std::string p = sb.root() + "/10-00-00-Channel1.kord";
    ASSERT_TRUE(writekordfile(p, sample()));
    // Counts the entries in the lock folder, treating a missing folder as zero.
    const auto locks = [] {
        size_t n = 0;
        if (std::filesystem::exists(lockFolder()))
            for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(lockFolder())) ++n;
        return n;
    };
    const size_t before = locks();
    std::optional<NamedLock> held;
    // Takes the lock named by the descriptor's file name, the same one a write holds.
    held.emplace(fileNameOf(p));
    ASSERT_TRUE(held->held());
    const KORDdata want = sample();
    auto read = std::async(std::launch::async, [&] {
        KORDdata r{};
        return readkordfile(p, r) && std::memcmp(&r, &want, sizeof r) == 0;
    });
    // The reader gets five seconds; finishing within them shows it did not wait for the held lock.
    const bool prompt = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const size_t during = locks();
    held.reset();  // a reader that did wait ends now, and the test with it
    EXPECT_TRUE(prompt) << "the reader waited for the lock";
    EXPECT_TRUE(read.get());
    EXPECT_EQ(during, before + 1);  // only the test's own
}

TEST(KordFile, PostCarriesAnOwnedCopy) {
    test::drainMainQueue();
    KORDdata d = sample();
    postkordfile("/data/x.kord", d, MessageId::WriteKORDFile);
    d.status = 4;  // the poster's record may change at once
    // The message holds the path as its text and its own copy of the record, so the status change
    // made after posting does not reach it.
    auto msgs = test::drainMainQueue();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, MessageId::WriteKORDFile);
    EXPECT_EQ(msgs[0].text, "/data/x.kord");
    EXPECT_EQ(recordOf(msgs[0]).status, kStatusRecording);
}
