// The catalogue against a real PostgreSQL server of the test's own: two
// recorders sharing a database, the server going away and coming back, a
// connection cut mid-batch, tables of an older version, and the inputs that
// must be refused with a clear line while recording goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "catalogue/catalogue.h"
#include "cataloguetestsupport.h"
#include "postgresserver.h"
#include "process.h"

namespace kord::test {
namespace {

// This is an upper bound on every wait below; a wait that passes returns as soon as its condition
// holds.
constexpr auto kWait = std::chrono::seconds(60);
// "abc": its SHA-256 is the standard's first example.
constexpr const char* kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// What was logged, for a failure's message.
std::string logDump() {
    std::string out;
    for (const std::string& l : loggedTexts()) out += l + "\n";
    return out;
}

// One PostgreSQL server serves the whole suite, and each test gets a fresh database of its own
// named t1, t2 and so on.
class CatalogueServer : public ::testing::Test {
public:
    static void SetUpTestSuite() { server_ = new PostgresServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (PostgresServer::binDir().empty()) GTEST_SKIP() << "no PostgreSQL server installed";
        // Some tests stop the server, so it is started again here if it is not running.
        if (!server_->ready()) server_->start();
        ASSERT_TRUE(server_->ready()) << server_->failure();
        db_ = "t" + std::to_string(++databases_);
        // sql returns an empty string when a statement succeeds and returns no rows.
        ASSERT_EQ(server_->sql("CREATE DATABASE " + db_), "");
        // Draining the log here means each test sees only its own lines.
        loggedTexts();
    }

    CatalogueOptions options(const std::string& recorder, const TempDir& data) const {
        CatalogueOptions o;
        o.connection = server_->connection(db_);
        o.recorder = recorder;
        o.datapath = data.path();
        o.folders = {data.path()};
        // A first retry of zero lets a failed attempt be tried again at once, unless a test sets a
        // longer pause.
        o.firstRetry = std::chrono::milliseconds(0);
        // A batch of four means that three recordings, six changes in all, take more than one
        // batch.
        o.batch = 4;
        return o;
    }

    // The answer has one line per row, with the columns joined by "|".
    std::string sql(const std::string& s) const { return server_->sql(s, db_); }

    // A recording of `data` started and finished: its audio file holds "abc".
    static std::vector<Change> recording(const TempDir& data, int i) {
        const std::string audio = data / ("Studio-" + std::to_string(i) + ".wav");
        // With "abc" as its content, the file is three bytes long and its SHA-256 is known.
        writeText(audio, "abc");
        Change s = startedChange("2026/03/05/Studio-" + std::to_string(i) + ".kord", "Studio",
                                 1772700000123 + i * 60000, audio);
        // The finished change records one minute at 48000 Hz, which is 2880000 frames.
        return {s, finishedChange(s, 48000 * 60)};
    }

    static bool delivered(const Catalogue& c) { return c.backlog() == 0; }

    // Changes already in the outbox when the catalogue starts, as after a restart.
    static void prefill(const TempDir& data, const std::vector<Change>& changes) {
        // An Outbox is opened on the same folder the Catalogue will use, so the changes are
        // already waiting when it starts.
        Outbox box(data.path(), 1 << 20);
        std::string error;
        ASSERT_TRUE(box.open(error)) << error;
        ASSERT_EQ(box.append(changes), changes.size());
    }

    static PostgresServer* server_;
    static int databases_;
    std::string db_;
};

PostgresServer* CatalogueServer::server_ = nullptr;
int CatalogueServer::databases_ = 0;

TEST_F(CatalogueServer, TwoRecordersCatalogueIntoOneDatabase) {
    TempDir northData, southData;
    Catalogue north(options("north", northData)), south(options("south", southData));
    north.start();
    south.start();  // both create the tables at once
    for (int i = 1; i <= 3; ++i)
        for (Change c : recording(northData, i)) north.note(c);
    for (Change c : recording(southData, 1)) south.note(c);
    ASSERT_TRUE(waitUntil([&] { return delivered(north) && delivered(south); }, kWait)) << logDump();
    EXPECT_EQ(sql("SELECT recorder, count(*) FROM kord_recordings GROUP BY recorder ORDER BY recorder"),
              "north|3\nsouth|1");
    // Every column is checked, so each field must reach the server unchanged and the size and hash
    // must come from the audio file.
    EXPECT_EQ(sql("SELECT channel, card, input, (extract(epoch FROM started) * 1000)::bigint, frames, sample_rate, "
                  "format, size_bytes, sha256, status, protected FROM kord_recordings "
                  "WHERE recorder = 'south'"),
              "Studio|Card A|3|1772700060123|2880000|48000|wav|3|" + std::string(kAbcHash) + "|finished|f");
    EXPECT_EQ(sql("SELECT version FROM kord_schema"), "1");
    // After full delivery the outbox file is emptied.
    EXPECT_EQ(std::filesystem::file_size(northData / Outbox::kFile), 0u);
    EXPECT_EQ(countContaining(loggedTexts(), "Catalogue"), 0) << "nothing to say when all goes well";
}

// Each later step of a recording updates its row; a step for a recording the
// catalogue never heard of adds none.
TEST_F(CatalogueServer, ConversionDeletionAndMarksUpdateTheRow) {
    TempDir data;
    Catalogue cat(options("north", data));
    cat.start();
    std::vector<Change> steps = recording(data, 1);
    Change converted = steps[0];
    converted.kind = ChangeKind::Converted;
    converted.path = data / "Studio-1.flac";
    converted.format = "flac";
    writeText(converted.path, "abcd");
    Change marked = steps[0];
    marked.kind = ChangeKind::Protected;
    marked.protect = true;
    Change unmarked = marked;
    unmarked.protect = false;
    Change deleted = steps[0];
    deleted.kind = ChangeKind::Deleted;
    Change stranger = deleted;
    stranger.recording = "2020/01/01/never.kord";
    // Comparing the path column with the converted path shows whether the conversion moved the row
    // to the new file.
    const std::string fields = "SELECT format, size_bytes, path = '" + converted.path +
                               "', status, protected, frames FROM kord_recordings";
    const struct {
        std::vector<Change> changes;
        std::string row;
    } cases[] = {
        {steps, "wav|3|f|finished|f|2880000"},
        {{converted}, "flac|4|t|converted|f|2880000"},
        {{marked}, "flac|4|t|converted|t|2880000"},
        {{unmarked, deleted, stranger}, "flac|4|t|deleted|f|2880000"},
    };
    for (const auto& c : cases) {
        for (const Change& ch : c.changes) cat.note(ch);
        ASSERT_TRUE(waitUntil([&] { return delivered(cat); }, kWait)) << logDump();
        EXPECT_EQ(sql(fields), c.row);
    }
    // The hash is kept as 64 hex characters.
    EXPECT_EQ(sql("SELECT length(sha256) FROM kord_recordings"), "64");
}

// A change the server can never take (text that is not UTF-8 here) is
// skipped with a line; it does not hold up the changes after it.
TEST_F(CatalogueServer, AChangeTheServerRejectsIsSkippedWithALine) {
    TempDir data;
    Catalogue cat(options("north", data));
    std::vector<Change> changes = recording(data, 1);
    // A copy of the start change is placed second and given a recording key that is not valid
    // UTF-8.
    changes.insert(changes.begin() + 1, changes[0]);
    changes[1].recording = "2026/03/05/\xff\xfe.kord";
    // The changes are prefilled before start, so the bad change and the good ones go in the same
    // delivery.
    prefill(data, changes);
    cat.start();
    ASSERT_TRUE(waitUntil([&] { return delivered(cat); }, kWait)) << logDump();
    EXPECT_EQ(sql("SELECT recording, status FROM kord_recordings"), "2026/03/05/Studio-1.kord|finished");
    const std::vector<std::string> log = loggedTexts();
    // The line names the refused change by its sequence number and kind.
    EXPECT_EQ(countContaining(log, "Catalogue refused change 2 (started of "), 1);
    // A refused change is not taken as the server being away.
    EXPECT_EQ(countContaining(log, "Catalogue unavailable"), 0);
}

TEST_F(CatalogueServer, AChangeDeliveredTwiceOrLateChangesNothing) {
    TempDir data;
    std::vector<Change> changes = recording(data, 1);
    Change prot = changes[0];
    prot.kind = ChangeKind::Protected;
    prot.protect = true;
    changes.push_back(prot);
    prefill(data, changes);
    // The outbox's bytes are saved before delivery, so the same changes can be replayed later.
    const std::vector<uint8_t> saved = readFile(data / Outbox::kFile);
    {
        Catalogue c(options("north", data));
        c.start();
        ASSERT_TRUE(waitUntil([&] { return delivered(c); }, kWait)) << logDump();
    }
    const std::string row = sql("SELECT status, protected, change, updated FROM kord_recordings");
    // The updated time is cut off here: the row is finished, protected, and holds change 3.
    EXPECT_EQ(row.substr(0, row.rfind('|')), "finished|t|3");
    // The recorder lost its delivered mark: everything goes again.
    writeText(data / Outbox::kFile, std::string(saved.begin(), saved.end()));
    std::filesystem::remove(data / Outbox::kDeliveredFile);
    Catalogue again(options("north", data));
    again.start();
    ASSERT_TRUE(waitUntil([&] { return delivered(again); }, kWait)) << logDump();
    // The whole row, updated time included, must be unchanged, so a change that arrives again
    // leaves the row as it was.
    EXPECT_EQ(sql("SELECT status, protected, change, updated FROM kord_recordings"), row);
}

TEST_F(CatalogueServer, ServerAndRecorderRestartsLoseAndDoubleNothing) {
    // The simulated clock paces the retries, so moving it forward stands in for waiting.
    SimulatedTime time({2026, 3, 5, 12, 0, 0, 0});
    TempDir data;
    CatalogueOptions o = options("north", data);
    o.firstRetry = std::chrono::minutes(1);
    auto cat = std::make_unique<Catalogue>(o);
    cat->start();
    for (Change c : recording(data, 1)) cat->note(c);
    ASSERT_TRUE(waitUntil([&] { return delivered(*cat); }, kWait)) << logDump();

    server_->stop();
    for (int i = 2; i <= 4; ++i)
        for (Change c : recording(data, i)) cat->note(c);
    // The first failed attempt logs exactly one unavailable line.
    ASSERT_TRUE(waitUntil([&] { return countContaining(loggedTexts(), "Catalogue unavailable: ") == 1; }, kWait));
    // Retries while it is away add no line.
    for (int i = 0; i < 3; ++i) {
        time.clock().advance(std::chrono::minutes(10));
        // poke wakes the catalogue so that it retries once the clock has moved past the pause.
        cat->poke();
    }
    // The recorder restarts too, with its backlog in the outbox.
    cat.reset();
    // The server is still down here, so a statement gives an answer starting with ERROR.
    EXPECT_EQ(sql("SELECT 1").rfind("ERROR", 0), 0u);
    ASSERT_TRUE(server_->start());
    // The new catalogue finds the earlier backlog in the same outbox.
    cat = std::make_unique<Catalogue>(o);
    cat->start();
    for (Change c : recording(data, 5)) cat->note(c);
    ASSERT_TRUE(waitUntil([&] { return delivered(*cat); }, kWait)) << logDump();
    // Five recordings, each with one row and all finished, show that nothing was lost or doubled.
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT recording), min(status), max(status) FROM kord_recordings"),
              "5|5|finished|finished");
    const std::vector<std::string> log = loggedTexts();
    EXPECT_EQ(countContaining(log, "Catalogue unavailable"), 0) << "said once, above";
    EXPECT_EQ(countContaining(log, "Catalogue back"), 0) << "a new recorder had nothing to say back";
}

TEST_F(CatalogueServer, TheServerComingBackIsSaidOnceWithTheCount) {
    SimulatedTime time({2026, 3, 5, 12, 0, 0, 0});
    TempDir data;
    CatalogueOptions o = options("north", data);
    o.firstRetry = std::chrono::minutes(1);
    Catalogue cat(o);
    cat.start();
    for (Change c : recording(data, 1)) cat.note(c);
    ASSERT_TRUE(waitUntil([&] { return delivered(cat); }, kWait)) << logDump();
    server_->stop();
    for (int i = 2; i <= 4; ++i)
        for (Change c : recording(data, i)) cat.note(c);
    ASSERT_TRUE(waitUntil([&] { return countContaining(loggedTexts(), "Catalogue unavailable: ") == 1; }, kWait));
    ASSERT_TRUE(server_->start());
    // The pause between tries is the injected clock's: moved past it, the worker tries.
    time.clock().advance(std::chrono::minutes(2));
    ASSERT_TRUE(waitUntil([&] { return delivered(cat); }, kWait)) << logDump();
    std::vector<std::string> log;
    // The "back" line may come after the backlog reaches zero, so lines are collected until it
    // shows up.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (std::string& l : loggedTexts()) log.push_back(l);
            return countContaining(log, "Catalogue back") == 1;
        },
        kWait));
    // Recordings 2 to 4 make two changes each, which gives six.
    EXPECT_EQ(countContaining(log, "Catalogue back: 6 changes delivered"), 1);
    EXPECT_EQ(countContaining(log, "Catalogue unavailable"), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM kord_recordings WHERE status = 'finished'"), "4");
}

TEST_F(CatalogueServer, AConnectionCutMidBatchIsRetriedWhole) {
    TempDir data;
    Catalogue cat(options("north", data));
    std::atomic<bool> cut{false};
    // On the first time the third change of a batch is sent, the catalogue's own session is ended
    // on the server, found by its application name and this test's database.
    cat.afterChangeSent = [&](size_t index) {
        if (index == 2 && !cut.exchange(true)) {
            EXPECT_EQ(sql(std::string("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                      "WHERE application_name = '") +
                          kCatalogueApplication + "' AND datname = '" + db_ + "'"),
                      "1");
        }
    };
    std::vector<Change> changes;
    for (int i = 1; i <= 3; ++i)
        for (Change c : recording(data, i)) changes.push_back(c);
    prefill(data, changes);
    cat.start();
    ASSERT_TRUE(waitUntil([&] { return delivered(cat); }, kWait)) << logDump();
    EXPECT_TRUE(cut.load());
    // The batch that was cut is sent again whole, with no recording lost or doubled.
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT recording), min(status) FROM kord_recordings"), "3|3|finished");
    std::vector<std::string> log;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (std::string& l : loggedTexts()) log.push_back(l);
            return countContaining(log, "Catalogue back") == 1;
        },
        kWait));
    // A cut connection counts as an outage, so it is logged once as unavailable and once as back.
    EXPECT_EQ(countContaining(log, "Catalogue unavailable: "), 1);
}

TEST_F(CatalogueServer, TablesOfAnOlderVersionAreUpgradedKeepingTheirRows) {
    // Version 0: no protection mark, no change number, no recorder index.
    ASSERT_EQ(sql("CREATE TABLE kord_recordings (recorder text NOT NULL, recording text NOT NULL, "
                  "channel text NOT NULL, card text NOT NULL DEFAULT '', input integer NOT NULL DEFAULT 0, "
                  "started timestamptz NOT NULL, frames bigint NOT NULL DEFAULT 0, sample_rate integer NOT NULL, "
                  "format text NOT NULL, size_bytes bigint NOT NULL DEFAULT 0, path text NOT NULL, "
                  "sha256 text NOT NULL DEFAULT '', status text NOT NULL, "
                  "updated timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (recorder, recording));"
                  "INSERT INTO kord_recordings (recorder, recording, channel, started, sample_rate, format, path, "
                  "status) VALUES ('north', 'old.kord', 'Studio', now(), 48000, 'mp3', '/rec/old.mp3', 'finished')"),
              "");
    TempDir data;
    Catalogue cat(options("north", data));
    cat.start();
    Change prot;
    prot.kind = ChangeKind::Protected;
    prot.recording = "old.kord";
    prot.protect = true;
    // The protection change targets the row created under the older table layout.
    cat.note(prot);
    for (Change c : recording(data, 1)) cat.note(c);
    ASSERT_TRUE(waitUntil([&] { return delivered(cat); }, kWait)) << logDump();
    EXPECT_EQ(sql("SELECT version FROM kord_schema"), "1");
    EXPECT_EQ(sql("SELECT recording, protected, change FROM kord_recordings ORDER BY recording"),
              "2026/03/05/Studio-1.kord|f|3\nold.kord|t|1");
    // The upgrade leaves the table with three indexes.
    EXPECT_EQ(sql("SELECT count(*) FROM pg_indexes WHERE tablename = 'kord_recordings'"), "3");
    // The change column has no default value.
    EXPECT_EQ(sql("SELECT column_default IS NULL FROM information_schema.columns WHERE column_name = 'change'"), "t");
}

TEST_F(CatalogueServer, BadSettingsAreSaidClearlyAndTheOutboxKeepsEverything) {
    const struct {
        const char* name;
        // Each case builds its own connection string, and the tables-too-new case also creates a
        // schema table at version 99 first.
        std::function<std::string(CatalogueServer&)> connection;
        const char* said;
    } cases[] = {
        {"wrong password", [](CatalogueServer& t) { return server_->connection(t.db_, "not-the-pw9"); },
         "Catalogue unavailable: "},
        {"malformed", [](CatalogueServer&) { return std::string("host=/nowhere password=not-the-pw9 colour=red"); },
         "Catalogue refused: the connection string is malformed"},
        {"malformed address", [](CatalogueServer&) { return std::string("postgresql://rec:not-the-pw9@[::1"); },
         "Catalogue refused: the connection string is malformed"},
        {"tables too new",
         [](CatalogueServer& t) {
             t.sql("CREATE TABLE kord_schema (version integer NOT NULL); INSERT INTO kord_schema VALUES (99)");
             return server_->connection(t.db_);
         },
         "Catalogue refused: the catalogue's tables are of version 99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        CatalogueOptions o = options("north", data);
        o.connection = c.connection(*this);
        // With an hour between tries, only the first attempt happens during the wait.
        o.firstRetry = std::chrono::hours(1);
        Catalogue cat(o);
        cat.start();
        for (Change ch : recording(data, 1)) cat.note(ch);
        std::vector<std::string> log;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (std::string& l : loggedTexts()) log.push_back(l);
                return countContaining(log, c.said) == 1;
            },
            kWait));
        // No logged line may contain the password, whatever the failure was.
        for (const std::string& l : log) EXPECT_EQ(l.find("not-the-pw9"), std::string::npos) << l;
        // Both changes of the recording stay in the outbox.
        EXPECT_EQ(cat.backlog(), 2u);
    }
}

}  // namespace
}  // namespace kord::test
