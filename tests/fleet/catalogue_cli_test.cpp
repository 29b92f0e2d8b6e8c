// The kord-catalogue program, alone and reached through kordasio
// --catalogue-search: its JSON lines, its exit statuses (found, none found,
// unreachable, a wrong command line) and its messages, which never hold the
// connection string's password.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config.h"
#include "fleetdb.h"
#include "process.h"
#include "testsupport.h"

namespace kord::test {
namespace {

constexpr int64_t kBase = 1772715600000;  // 2026-03-05 13:00:00 UTC = 14:00:00 in Berlin
// One minute in milliseconds, the unit of the catalogue's times.
constexpr int64_t kMin = 60000;

class CatalogueCliTest : public ::testing::Test {
protected:
    // Each test gets its own server and a configuration pointing at it.
    void SetUp() override {
        ASSERT_TRUE(server_.start()) << server_.error();
        setConnection(server_.conninfo());
    }
    // Loads the sandbox's configuration, replaces only the catalogue connection and saves it, so
    // the program run next reads this string.
    void setConnection(const std::string& conninfo) {
        setEdition(Edition::Asio);
        config c;
        loadconfig(c);
        c.catalogueConnection = conninfo;
        saveconfig(c);
    }
    // Runs `program` with `args`; stdout and stderr into `out`.
    int search(const char* program, std::vector<std::string> args, std::string& out) {
        // The program becomes the shell's $0 below, so "$@" starts at --catalogue-search.
        args.insert(args.begin(), {program, "--catalogue-search"});
        // 2>&1 merges error messages into out; exec makes the shell's exit status the program's.
        std::vector<std::string> shell = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        shell.insert(shell.end(), args.begin(), args.end());
        // TZ makes command-line times read and print as Berlin time, which is +01:00 in March.
        return run(shell, &out, {{"TZ", "Europe/Berlin"}});
    }
    AppDataSandbox sandbox_;
    PgServer server_;
};

TEST_F(CatalogueCliTest, PrintsOneJsonLinePerRecordingNewestFirst) {
    ASSERT_TRUE(createCatalogueSchema(server_));
    FleetRecording longer = catalogueRow("studio-b", "Studio 1", kBase + kMin + 250);
    // 90 × 48000 + 24 frames at 48 kHz is 90.0005 s, printed rounded to 90.001.
    longer.frames = 90 * 48000 + 24;  // 90.0005 s
    longer.format = "flac";
    // Of the four rows, News is the wrong channel and the one at +9 min lies after 14:05, leaving
    // two, newest first.
    ASSERT_TRUE(insertRows(server_, {catalogueRow("studio-a", "Studio 1", kBase), longer,
                                     catalogueRow("studio-a", "News", kBase + kMin),
                                     catalogueRow("studio-a", "Studio 1", kBase + 9 * kMin)}));
    // The same search through kord-catalogue and through kordasio must print the same lines.
    for (const char* program : {KORD_CATALOGUE, KORDASIO}) {
        SCOPED_TRACE(program);
        std::string out;
        ASSERT_EQ(search(program,
                         {"--channel", "Studio 1", "--from", "2026-03-05 14:00:00", "--to", "2026-03-05 14:05:00"},
                         out),
                  0)
            << out;
        std::istringstream lines(out);
        std::vector<nlohmann::json> rows;
        // Each output line must parse as one JSON object.
        for (std::string line; std::getline(lines, line);) rows.push_back(nlohmann::json::parse(line));
        ASSERT_EQ(rows.size(), 2u) << out;
        EXPECT_EQ(rows[0]["recorder"], "studio-b");
        EXPECT_EQ(rows[0]["channel"], "Studio 1");
        EXPECT_EQ(rows[0]["started"], "2026-03-05T14:01:00.250+01:00");
        EXPECT_DOUBLE_EQ(rows[0]["seconds"].get<double>(), 90.001);
        EXPECT_EQ(rows[0]["format"], "flac");
        EXPECT_EQ(rows[0]["path"], longer.path);
        EXPECT_EQ(rows[1]["recorder"], "studio-a");
        EXPECT_EQ(rows[1]["started"], "2026-03-05T14:00:00.000+01:00");
        EXPECT_DOUBLE_EQ(rows[1]["seconds"].get<double>(), 60.0);
    }
    std::string out;
    // With no time range studio-a's newest row is the one at 14:09, and limit 1 keeps only it.
    EXPECT_EQ(search(KORD_CATALOGUE, {"--recorder", "studio-a", "--limit", "1"}, out), 0) << out;
    EXPECT_EQ(nlohmann::json::parse(out)["started"], "2026-03-05T14:09:00.000+01:00");
    // 4 is the exit status for a search that matches nothing.
    EXPECT_EQ(search(KORD_CATALOGUE, {"--channel", "Nowhere"}, out), 4) << out;
    EXPECT_NE(out.find("no recording matches"), std::string::npos) << out;
}

TEST_F(CatalogueCliTest, AnEmptyCatalogueFindsNothing) {
    std::string out;
    // No schema was created in this test, so the catalogue is reported empty, also with status 4.
    EXPECT_EQ(search(KORD_CATALOGUE, {}, out), 4) << out;
    EXPECT_NE(out.find("the catalogue is empty: no recorder has reported to it yet"), std::string::npos) << out;
}

TEST_F(CatalogueCliTest, AnUnreachableCatalogueFailsWithoutShowingThePassword) {
    const std::string secret = "Cli-secret-42";
    // One real server refusing the password and one URI to a socket folder that does not exist;
    // both must exit 1 without echoing the password.
    const std::string cases[] = {
        server_.conninfoWithPassword(secret),
        "postgresql://kord:" + secret + "@/postgres?host=/nonexistent-kord-socket-dir",
    };
    for (const std::string& conninfo : cases) {
        SCOPED_TRACE(conninfo);
        setConnection(conninfo);
        std::string out;
        EXPECT_EQ(search(KORD_CATALOGUE, {}, out), 1) << out;
        EXPECT_NE(out.find("cannot reach the catalogue"), std::string::npos) << out;
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
    // An empty connection string is its own failure, also status 1.
    setConnection("");
    std::string out;
    EXPECT_EQ(search(KORD_CATALOGUE, {}, out), 1) << out;
    EXPECT_NE(out.find("no catalogue is set"), std::string::npos) << out;
}

TEST_F(CatalogueCliTest, AWrongCommandLineIsRefused) {
    // Bad times, a reversed range, a zero limit, a flag missing its value and an unknown flag:
    // each is refused with status 2 and the usage text.
    const std::vector<std::string> cases[] = {
        {"--from", "yesterday"},
        {"--to", "2026-04-31 00:00:00"},
        {"--from", "2026-03-05 14:00:00", "--to", "2026-03-05 13:00:00"},
        {"--limit", "0"},
        {"--channel"},
        {"--colour", "blue"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.front());
        std::string out;
        EXPECT_EQ(search(KORD_CATALOGUE, args, out), 2) << out;
        EXPECT_NE(out.find("usage:"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace kord::test
