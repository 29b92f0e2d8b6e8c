// The outbox file: what it keeps across a restart, what a damaged file loses
// (only its damaged tail), the bound (the oldest kept), its compaction, and
// the messages that must never hold a password.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "catalogue/outbox.h"
#include "catalogue/schema.h"
#include "platform/conninfo.h"
#include "cataloguetestsupport.h"

namespace kord::test {
namespace {

// Each number gives a distinct recording key, path and start time, so a kept record can be traced
// back to the append that made it.
Change numbered(int i) {
    return startedChange("2026/03/05/Studio-" + std::to_string(i) + ".kord", "Studio", 1772700000000 + i,
                         "/rec/Studio-" + std::to_string(i) + ".wav");
}

// Builds count changes numbered from `from` through from + count - 1.
std::vector<Change> changes(int from, int count) {
    std::vector<Change> out;
    for (int i = from; i < from + count; ++i) out.push_back(numbered(i));
    return out;
}

uint64_t fileSize(const std::string& p) { return std::filesystem::file_size(p); }

// Every kind goes through encodeChange and decodeChange and must come back equal, with negative
// numbers, the protect flag and non-ASCII quoted text included.
TEST(ChangeRecord, EveryKindAndFieldSurvivesItsRecord) {
    for (ChangeKind k : {ChangeKind::Started, ChangeKind::Finished, ChangeKind::Converted, ChangeKind::Deleted,
                         ChangeKind::Protected}) {
        Change c = numbered(7);
        c.kind = k;
        c.seq = 41;
        c.frames = -1;  // any bit pattern comes back as it went
        c.input = -2;
        c.protect = true;
        c.channel = "Ünïcode \"quoted\"";
        EXPECT_EQ(decodeChange(encodeChange(c)), c) << kindName(k);
    }
}

// Only wav, mp3, flac and opus are known, in any letter case; the ogg case gives an empty format.
// A dot in the folder name does not count as an extension.
TEST(ChangeRecord, FormatComesFromTheFileName) {
    const struct {
        const char* path;
        const char* format;
    } cases[] = {{"/a/b.wav", "wav"}, {"/a/b.MP3", "mp3"}, {"/a/b.flac", "flac"}, {"/a/b.opus", "opus"},
                 {"/a/b.ogg", ""},    {"/a.d/b", ""},      {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(formatOfPath(c.path), c.format) << c.path;
}

TEST(Outbox, UndeliveredChangesOutliveARestartAndNumbersGoOnRising) {
    TempDir dir;
    std::string error;
    {
        // The second argument is the byte bound of the outbox file, here 1 MiB.
        Outbox box(dir.path(), 1 << 20);
        ASSERT_TRUE(box.open(error)) << error;
        // append returns how many changes it kept, not how many it was given.
        EXPECT_EQ(box.append(changes(1, 5)), 5u);
        // Sequence numbers start at 1, so delivered(2) retires the first two changes.
        box.delivered(2);
        EXPECT_EQ(box.backlog(), 3u);
    }
    Outbox box(dir.path(), 1 << 20);
    ASSERT_TRUE(box.open(error)) << error;
    // pending returns at most the given number of undelivered changes, oldest first.
    const std::vector<Change> left = box.pending(100);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left.front().seq, 3u);
    EXPECT_EQ(left.front().recording, numbered(3).recording);
    box.delivered(5);
    // Everything delivered: the file is emptied, the numbering is not reset.
    EXPECT_EQ(fileSize(dir / Outbox::kFile), 0u);
    box.append(changes(6, 1));
    // The new change takes number 6 even though the file was emptied.
    EXPECT_EQ(box.pending(1).at(0).seq, 6u);
    // A clean restart logs nothing.
    EXPECT_TRUE(loggedTexts().empty());
}

// A file cut or scribbled on at some byte keeps every whole record before
// the damage, says so in one line, and goes on appending after them.
TEST(Outbox, ADamagedTailIsCutWithOneLine) {
    // Each case gives the number of whole records expected to survive. Cuts and flips inside the
    // fourth record leave three, while bytes appended after four whole records leave all four.
    const struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        size_t kept;
    } cases[] = {
        {"torn mid-record", [](std::vector<uint8_t>& b) { b.resize(b.size() - 5); }, 3},
        {"torn mid-header", [](std::vector<uint8_t>& b) { b.resize(b.size() - b.size() / 4 + 3); }, 3},
        {"payload bit flipped", [](std::vector<uint8_t>& b) { b[b.size() - 3] ^= 0x10; }, 3},
        {"huge length", [](std::vector<uint8_t>& b) { b.insert(b.end(), {0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0}); }, 4},
        {"zeros appended", [](std::vector<uint8_t>& b) { b.insert(b.end(), 64, 0); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string error;
        {
            Outbox box(dir.path(), 1 << 20);
            ASSERT_TRUE(box.open(error));
            box.append(changes(1, 4));
        }
        std::vector<uint8_t> bytes = readFile(dir / Outbox::kFile);
        c.damage(bytes);
        writeText(dir / Outbox::kFile, std::string(bytes.begin(), bytes.end()));
        // The log is drained before reopening, so the count below sees only this open.
        loggedTexts();
        Outbox box(dir.path(), 1 << 20);
        ASSERT_TRUE(box.open(error));
        EXPECT_EQ(box.backlog(), c.kept);
        const std::vector<std::string> log = loggedTexts();
        EXPECT_EQ(countContaining(log, "Catalogue outbox damaged"), 1);
        // The new record goes after the kept ones, not after the removed damage.
        box.append(changes(10, 1));
        Outbox again(dir.path(), 1 << 20);
        ASSERT_TRUE(again.open(error));
        EXPECT_EQ(again.backlog(), c.kept + 1);
        EXPECT_EQ(again.pending(100).back().recording, numbered(10).recording);
        EXPECT_TRUE(loggedTexts().empty()) << "the cut file reads back whole";
    }
}

// The data folder may be shared: what someone planted at the outbox's name
// is refused, never followed, read or waited on.
TEST(Outbox, APlantedLinkOrFifoIsRefusedNotFollowed) {
    // Each case plants something at the outbox's path and a possible target in a separate folder.
    struct Case {
        const char* what;
        void (*plant)(const std::string& at, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [](const std::string& at, const std::string& elsewhere) {
             writeText(elsewhere, "keep");
             std::filesystem::create_symlink(elsewhere, at);
         }},
        {"a FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        TempDir dir, other;
        c.plant(dir / Outbox::kFile, other / "victim");
        Outbox box(dir.path(), 1 << 20);
        std::string error;
        // Opening must fail rather than follow the link or block on the FIFO.
        EXPECT_FALSE(box.open(error)) << c.what;
        EXPECT_NE(error.find("cannot be opened"), std::string::npos) << c.what << ": " << error;
        Change ch;
        ch.kind = ChangeKind::Deleted;
        ch.recording = "2026/03/05/a.kord";
        // Once opening has failed, append keeps nothing.
        EXPECT_EQ(box.append({ch}), 0u) << c.what;
        // Through a link, the file it points to must keep its content unchanged.
        if (std::filesystem::exists(other / "victim")) EXPECT_EQ(readText(other / "victim"), "keep") << c.what;
    }
}

TEST(Outbox, AMangledDeliveredMarkDeliversAgainRatherThanLoses) {
    // The marks are empty, not a number, too large for the counter, and negative; each must count
    // as nothing delivered.
    for (const char* mark : {"", "x12", "99999999999999999999999", "-3"}) {
        TempDir dir;
        std::string error;
        {
            Outbox box(dir.path(), 1 << 20);
            ASSERT_TRUE(box.open(error));
            box.append(changes(1, 3));
        }
        writeText(dir / Outbox::kDeliveredFile, mark);
        Outbox box(dir.path(), 1 << 20);
        ASSERT_TRUE(box.open(error));
        // All three changes are still pending, so a bad mark can only cause repeated delivery,
        // never loss.
        EXPECT_EQ(box.backlog(), 3u) << mark;
    }
}

TEST(Outbox, WhenFullTheOldestAreKeptAndTheDroppedCountedInOneLine) {
    TempDir dir;
    std::string error;
    // One record costs its encoded change plus eight more bytes in the file.
    const size_t one = encodeChange(numbered(1)).size() + 8;
    // A bound of three and a half records lets exactly three fit.
    Outbox box(dir.path(), one * 3 + one / 2);
    ASSERT_TRUE(box.open(error));
    loggedTexts();
    EXPECT_EQ(box.append(changes(1, 2)), 2u);
    // Only change 3 fits, so 4, 5 and 6 are dropped, and 7 after them.
    EXPECT_EQ(box.append(changes(3, 4)), 1u);
    EXPECT_EQ(box.append(changes(7, 1)), 0u);
    const std::vector<Change> kept = box.pending(100);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.back().recording, numbered(3).recording);
    // Dropping logs nothing at the time it happens.
    EXPECT_TRUE(loggedTexts().empty()) << "told once, when there is room again";
    box.delivered(kept.back().seq);
    const std::vector<std::string> log = loggedTexts();
    ASSERT_EQ(log.size(), 1u);
    // The count adds up both refused appends: three from the second call and one from the third.
    EXPECT_NE(log[0].find("4 newer changes were dropped"), std::string::npos) << log[0];
    EXPECT_EQ(box.append(changes(8, 1)), 1u);
}

// Thirty thousand changes are written under a 64 MiB bound, and then all but the last ten are
// delivered.
TEST(Outbox, DeliveredRecordsLeaveTheFileWhileABacklogStays) {
    TempDir dir;
    std::string error;
    Outbox box(dir.path(), 64 << 20);
    ASSERT_TRUE(box.open(error));
    box.append(changes(1, 30000));
    const uint64_t full = fileSize(dir / Outbox::kFile);
    box.delivered(29990);
    // The delivered records are removed from the file rather than only marked, which shrinks it
    // below a hundredth of its size.
    EXPECT_LT(fileSize(dir / Outbox::kFile), full / 100);
    box.append(changes(40000, 1));
    Outbox again(dir.path(), 64 << 20);
    ASSERT_TRUE(again.open(error));
    // The ten undelivered changes plus the new one survive the reopen, and numbering continues
    // from 29991.
    EXPECT_EQ(again.backlog(), 11u);
    EXPECT_EQ(again.pending(1).at(0).seq, 29991u);
}

// Masking covers key=value strings, including quoted values with escaped quotes and keys in any
// case. It also covers the password in a URI's user part and in its query. A key that only starts
// with "password" is left alone, and an empty value is still masked.
TEST(Redaction, NoPasswordSurvives) {
    const struct {
        const char* conninfo;
        const char* expected;
    } cases[] = {
        {"host=db user=rec password=hunter2 dbname=kord", "host=db user=rec password=*** dbname=kord"},
        {"password = 'a b\\' c' host=db", "password = *** host=db"},
        {"PASSWORD=x", "PASSWORD=***"},
        {"postgresql://rec:hunter2@db:5432/kord", "postgresql://rec:***@db:5432/kord"},
        {"postgres://rec:p%40ss@db/kord?sslmode=require&password=two", "postgres://rec:***@db/kord?sslmode=require&password=***"},
        {"postgresql://rec@db/kord", "postgresql://rec@db/kord"},
        {"host=db user=rec", "host=db user=rec"},
        {"passwordx=1 password=", "passwordx=1 password=***"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskPassword(c.conninfo), c.expected) << c.conninfo;
    // scrubMessage replaces the password's value wherever it appears in a message, with the value
    // taken from the connection string.
    EXPECT_EQ(scrubMessage("auth failed for hunter2 at db", "host=db password=hunter2"), "auth failed for *** at db");
    // For a quoted value, only the text inside the quotes is replaced.
    EXPECT_EQ(scrubMessage("bad 'a b' here", "password='a b'"), "bad '***' here");
}

TEST(SchemaRules, ServersAndTablesThisRecorderCannotUseAreNamed) {
    const struct {
        int server;
        bool refused;
    } servers[] = {{90624, true}, {110022, true}, {120000, false}, {150010, false}, {170000, false}};
    // The server numbers follow PostgreSQL's own version numbers, so versions 9.6 and 11 are
    // refused and 12 and later are accepted.
    for (const auto& s : servers) EXPECT_EQ(!serverVersionProblem(s.server).empty(), s.refused) << s.server;
    EXPECT_NE(serverVersionProblem(110022).find("PostgreSQL 11"), std::string::npos);
    // Version 0 is accepted alongside the current one; only versions above the current one are
    // refused.
    for (int v : {0, kSchemaVersion}) EXPECT_EQ(schemaVersionProblem(v), "");
    EXPECT_NE(schemaVersionProblem(kSchemaVersion + 1).find("newer than this recorder knows"), std::string::npos);
}

}  // namespace
}  // namespace kord::test
