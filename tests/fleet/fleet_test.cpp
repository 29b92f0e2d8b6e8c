// Searching the fleet's catalogue against a private PostgreSQL server: the
// filters (channel exact or contained, recorder, times, limit, order, deleted
// rows), a database no recorder has reported to yet, connection strings that
// fail (their password never shown), and the masking of passwords itself.
#include <gtest/gtest.h>

#include <memory>

#include "platform/conninfo.h"
#include "fleet/search.h"
#include "fleetdb.h"

namespace kord::test {
namespace {

constexpr int64_t kBase = 1772715600000;  // 2026-03-05 13:00:00 UTC
// One minute in milliseconds.
constexpr int64_t kMin = 60000;

// Short name for a row in expectations: A/ or B/ by recorder (any recorder other than studio-a
// maps to B), the channel, and the start in ms after kBase, e.g. studio-b's Studio 1 at kBase +
// 500 gives "B/Studio 1@500".
std::string key(const FleetRecording& r) {
    return (r.recorder == "studio-a" ? "A/" : "B/") + r.channel + "@" + std::to_string(r.startedMs - kBase);
}

class FleetSearchTest : public ::testing::Test {
protected:
    // One server and one set of rows serve every test of the suite, so the tests only read them.
    static void SetUpTestSuite() {
        server_ = std::make_unique<PgServer>();
        ASSERT_TRUE(server_->start()) << server_->error();
        ASSERT_TRUE(createCatalogueSchema(*server_));
        // Ten rows: one marked deleted (studio-a's Studio 1 at +3 min), one still recording
        // (Talk), and channels Studio 10 and 50%_off for contained matches and SQL pattern
        // characters.
        std::vector<FleetRecording> rows = {
            catalogueRow("studio-a", "Studio 1", kBase),
            catalogueRow("studio-a", "Studio 1", kBase + kMin),
            catalogueRow("studio-a", "Studio 1", kBase + 2 * kMin),
            catalogueRow("studio-a", "Studio 1", kBase + 3 * kMin, "deleted"),
            catalogueRow("studio-a", "News", kBase + kMin),
            catalogueRow("studio-b", "Studio 1", kBase + 500),
            catalogueRow("studio-b", "Studio 1", kBase + 2 * kMin),
            catalogueRow("studio-b", "Talk", kBase + kMin, "recording"),
            catalogueRow("studio-b", "Studio 10", kBase + 4 * kMin),
            catalogueRow("studio-b", "50%_off", kBase + 5 * kMin),
        };
        ASSERT_TRUE(insertRows(*server_, rows));
    }
    // Stops the shared server after the last test by destroying it.
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<PgServer> server_;
};
// Definition of the static member declared in the class.
std::unique_ptr<PgServer> FleetSearchTest::server_;

// One search: a filter and the keys expected, in the order expected.
struct FilterCase {
    const char* name;
    FleetFilter filter;
    std::vector<std::string> expected;
};

// Starts from a default filter and lets the lambda set only the fields a case needs.
FleetFilter with(std::function<void(FleetFilter&)> set) {
    FleetFilter f;
    set(f);
    return f;
}

TEST_F(FleetSearchTest, FiltersSelectAndOrderTheRows) {
    // The deleted row is absent unless includeDeleted is set, while the row still recording
    // appears; rows with equal starts come studio-a before studio-b.
    const FilterCase cases[] = {
        {"everything, newest first; a tie by recorder", {},
         {"B/50%_off@300000", "B/Studio 10@240000", "A/Studio 1@120000", "B/Studio 1@120000", "A/News@60000",
          "A/Studio 1@60000", "B/Talk@60000", "B/Studio 1@500", "A/Studio 1@0"}},
        {"one channel, exactly", with([](FleetFilter& f) { f.channel = "Studio 1"; }),
         {"A/Studio 1@120000", "B/Studio 1@120000", "A/Studio 1@60000", "B/Studio 1@500", "A/Studio 1@0"}},
        {"an exact name minds case", with([](FleetFilter& f) { f.channel = "studio 1"; }), {}},
        {"contained, without regard to case", with([](FleetFilter& f) {
             f.channel = "studio 1";
             // Contains ignores case, so "studio 1" also finds Studio 10.
             f.channelMatch = ChannelMatch::Contains;
         }),
         {"B/Studio 10@240000", "A/Studio 1@120000", "B/Studio 1@120000", "A/Studio 1@60000", "B/Studio 1@500",
          "A/Studio 1@0"}},
        {"a % is a character, not a wildcard", with([](FleetFilter& f) {
             // Only 50%_off holds "0%" literally; read as a pattern it would also match Studio 10.
             f.channel = "0%";
             f.channelMatch = ChannelMatch::Contains;
         }),
         {"B/50%_off@300000"}},
        {"an _ is a character, not a wildcard", with([](FleetFilter& f) {
             // "%_o" appears literally only in 50%_off.
             f.channel = "%_o";
             f.channelMatch = ChannelMatch::Contains;
         }),
         {"B/50%_off@300000"}},
        {"quotes are text", with([](FleetFilter& f) { f.channel = "x' OR '1'='1"; }), {}},
        {"one recorder", with([](FleetFilter& f) { f.recorder = "studio-b"; }),
         {"B/50%_off@300000", "B/Studio 10@240000", "B/Studio 1@120000", "B/Talk@60000", "B/Studio 1@500"}},
        {"from inclusive, to exclusive", with([](FleetFilter& f) {
             // From is inclusive and to exclusive: [kBase + 60000, kBase + 120000) keeps the three
             // rows at +1 min and drops those at +2 min.
             f.fromMs = kBase + kMin;
             f.toMs = kBase + 2 * kMin;
         }),
         {"A/News@60000", "A/Studio 1@60000", "B/Talk@60000"}},
        {"times exact to the millisecond", with([](FleetFilter& f) {
             // kBase + 1 drops the row at 0 and kBase + 501 keeps the one at 500.
             f.fromMs = kBase + 1;
             f.toMs = kBase + 501;
         }),
         {"B/Studio 1@500"}},
        {"oldest first with a limit", with([](FleetFilter& f) {
             // studio-a's two oldest: the row at 0, then, of its two rows at 60000, News.
             f.recorder = "studio-a";
             f.order = FleetOrder::OldestFirst;
             f.limit = 2;
         }),
         {"A/Studio 1@0", "A/News@60000"}},
        {"deleted rows when asked", with([](FleetFilter& f) {
             // includeDeleted brings back the row at 180000.
             f.recorder = "studio-a";
             f.channel = "Studio 1";
             f.includeDeleted = true;
         }),
         {"A/Studio 1@180000", "A/Studio 1@120000", "A/Studio 1@60000", "A/Studio 1@0"}},
        {"channel, recorder and time together", with([](FleetFilter& f) {
             f.recorder = "studio-a";
             f.channel = "Studio 1";
             f.fromMs = kBase + kMin;
         }),
         {"A/Studio 1@120000", "A/Studio 1@60000"}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Found is expected even when the list is empty, e.g. for the quote case.
        const FleetSearch s = searchCatalogue(server_->conninfo(), c.filter);
        ASSERT_EQ(s.outcome, FleetSearch::Outcome::Found) << s.message;
        std::vector<std::string> got;
        for (const FleetRecording& r : s.rows) got.push_back(key(r));
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(FleetSearchTest, ARowComesBackAsItWasReported) {
    FleetFilter f;
    f.recorder = "studio-b";
    f.channel = "Studio 1";
    // Oldest first puts studio-b's Studio 1 row at +500 ms ahead of the one at +2 min.
    f.order = FleetOrder::OldestFirst;
    const FleetSearch s = searchCatalogue(server_->conninfo(), f);
    ASSERT_EQ(s.rows.size(), 2u) << s.message;
    // catalogueRow with the same arguments rebuilds what was inserted, so every field can be
    // compared.
    const FleetRecording want = catalogueRow("studio-b", "Studio 1", kBase + 500);
    const FleetRecording& r = s.rows[0];
    EXPECT_EQ(r.startedMs, want.startedMs);
    EXPECT_EQ(r.recording, want.recording);
    EXPECT_EQ(r.card, want.card);
    EXPECT_EQ(r.input, want.input);
    EXPECT_EQ(r.frames, want.frames);
    EXPECT_EQ(r.sampleRate, 48000);
    // 60.0 s from the row's frames at 48000 Hz.
    EXPECT_DOUBLE_EQ(r.seconds(), 60.0);
    EXPECT_EQ(r.format, "wav");
    EXPECT_EQ(r.sizeBytes, want.sizeBytes);
    EXPECT_EQ(r.path, want.path);
    EXPECT_EQ(r.status, "finished");
    EXPECT_FALSE(r.isProtected);
}

TEST_F(FleetSearchTest, TheTestButtonSaysWhatItFound) {
    // On a working server the message names PostgreSQL and confirms the catalogue, and never holds
    // the server's password.
    const FleetCheck ok = testConnection(server_->conninfo());
    EXPECT_TRUE(ok.ok) << ok.message;
    EXPECT_NE(ok.message.find("PostgreSQL"), std::string::npos) << ok.message;
    EXPECT_NE(ok.message.find("the catalogue is there"), std::string::npos) << ok.message;
    EXPECT_EQ(ok.message.find(server_->password()), std::string::npos) << ok.message;
}

TEST(FleetEmptyCatalogue, ADatabaseNobodyReportedToSaysSo) {
    PgServer server;
    ASSERT_TRUE(server.start()) << server.error();
    // No schema was created on this server, so the search says NoCatalogue with kCatalogueEmpty,
    // while the connection test still passes and carries the same text.
    const FleetSearch s = searchCatalogue(server.conninfo(), {});
    EXPECT_EQ(s.outcome, FleetSearch::Outcome::NoCatalogue);
    EXPECT_EQ(s.message, kCatalogueEmpty);
    const FleetCheck check = testConnection(server.conninfo());
    EXPECT_TRUE(check.ok) << check.message;
    EXPECT_NE(check.message.find(kCatalogueEmpty), std::string::npos) << check.message;
}

TEST(FleetConnection, FailuresAreClearAndNeverShowThePassword) {
    PgServer server;
    ASSERT_TRUE(server.start()) << server.error();
    const std::string secret = "Hunter2-secret";
    struct Case {
        const char* name;
        std::string conninfo;
        const char* says;  // a part of the message
    };
    // Each string holds the secret somewhere: as a password keyword, inside quotes, in a URI; the
    // message must still name the cause.
    const Case cases[] = {
        {"wrong password", server.conninfoWithPassword(secret), "password authentication failed"},
        {"unknown user", "host=" + server.socketDir() + " user=nobodyhere password=" + secret, "nobodyhere"},
        {"malformed string", "host=" + server.socketDir() + " password=" + secret + " bogus", "not one PostgreSQL reads"},
        {"unknown keyword", "host=x password='" + secret + "' colour=blue", "colour"},
        {"no server there", "host=/nonexistent-kord-socket-dir password=" + secret, "No such file"},
        {"a URI with a password", "postgresql://kord:" + secret + "@/postgres?host=/nonexistent-kord-socket-dir",
         "No such file"},
        {"nothing set", "", "no catalogue is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // testConnection and searchCatalogue both get 2 as their last argument.
        const FleetCheck check = testConnection(c.conninfo, 2);
        EXPECT_FALSE(check.ok);
        EXPECT_NE(check.message.find(c.says), std::string::npos) << check.message;
        EXPECT_EQ(check.message.find(secret), std::string::npos) << check.message;
        const FleetSearch s = searchCatalogue(c.conninfo, {}, 2);
        EXPECT_EQ(s.outcome, FleetSearch::Outcome::Unreachable);
        // A failed search carries the same message as the connection test for that string.
        EXPECT_EQ(s.message, check.message);
    }
}

TEST(FleetConnectionText, PasswordsAreMasked) {
    // Masking covers key=value with spaces around = and a quoted value with an escaped quote, the
    // keyword in any case, a URI's user:password and a password query parameter; keywords that
    // only contain "password", and strings with no password, stay as they are.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"host=db user=kord password=s3cret dbname=kord", "host=db user=kord password=*** dbname=kord"},
        {"host=db password = 's3 cr\\'et' user=kord", "host=db password = *** user=kord"},
        {"PASSWORD=s3cret", "PASSWORD=***"},
        {"host=db user=kord", "host=db user=kord"},
        {"postgresql://kord:s3cret@db:5432/kord", "postgresql://kord:***@db:5432/kord"},
        {"postgres://kord@db/kord?password=s3cret&sslmode=require",
         "postgres://kord@db/kord?password=***&sslmode=require"},
        {"postgresql://kord@db/kord", "postgresql://kord@db/kord"},
        {"postgresql://db/kord?sslmode=require", "postgresql://db/kord?sslmode=require"},
        {"host=db passwordfile=/x nopassword=1", "host=db passwordfile=/x nopassword=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(maskPassword(c.in), c.out);
    }
    // scrubMessage replaces every occurrence of the connection string's password in a message,
    // here twice.
    EXPECT_EQ(scrubMessage("FATAL: bad s3cret near s3cret", "host=db password=s3cret"),
              "FATAL: bad *** near ***");
}

}  // namespace
}  // namespace kord::test
