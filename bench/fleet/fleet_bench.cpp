// A fleet's catalogue at scale: 20 recorders of 256 channels each, with
// consecutive 1-minute files, 10 million rows in all (by default), generated
// in the server in one statement, the indexes built after. Then many random
// searches of two kinds, each a whole search as kord-catalogue and the Fleet
// view run it (connect, query, rows), and their latency percentiles. The goal
// is a 95th percentile under 50 ms for both.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fleet/search.h"
#include "pgserver.h"

namespace {

using Clock = std::chrono::steady_clock;
// These counts are fixed; --rows only changes the number of files per channel.
constexpr int kRecorders = 20, kChannels = 256;
constexpr int64_t kStart = 1772323200000;  // 2026-03-01 00:00:00 UTC
// Row m of each channel starts m minutes after kStart, so each channel holds contiguous one-minute
// files.
constexpr int64_t kMinute = 60000;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Counts both kinds of success status, prints the connection's error otherwise, and always frees
// the result; only the bulk load stops the run on failure.
bool exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!ok) std::fprintf(stderr, "fleet bench: %s\n", PQerrorMessage(c));
    PQclear(r);
    return ok;
}

struct Figures {
    double p50, p95, p99, max;
};

// Takes a copy to sort; the index is q·n truncated and clamped to the last element: of 500 values,
// p95 is index 475 and p99 index 495, while with 5 values both are index 4, the maximum.
Figures percentiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
    return {at(0.50), at(0.95), at(0.99), v.back()};
}

// The rows column is the mean per query; with goal false the last column stays empty.
void report(const char* what, const std::vector<double>& ms, size_t rows, bool goal = true) {
    const Figures f = percentiles(ms);
    std::printf("%-48s p50 %6.2f ms  p95 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (%zu queries, %.1f rows each)  %s\n",
                what, f.p50, f.p95, f.p99, f.max, ms.size(), static_cast<double>(rows) / ms.size(),
                !goal ? "" : f.p95 < 50 ? "goal met" : "GOAL MISSED (50 ms)");
}

}  // namespace

int main(int argc, char** argv) {
    long long rows = 10000000;
    int queries = 500;
    // Options are read in name/value pairs; an unknown name is skipped along with its value, and a
    // trailing lone argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rows") == 0) rows = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--queries") == 0) queries = std::atoi(argv[i + 1]);
    }
    // 5120 channels in all: the default 10,000,000 / 5120 gives 1953 files each, and rows becomes
    // the exact 9,999,360 that is generated; too few rows still give one file per channel.
    const long long perChannel = std::max(1LL, rows / (kRecorders * kChannels));
    rows = perChannel * kRecorders * kChannels;

    kord::test::PgServer server;
    if (!server.start(true)) {
        std::fprintf(stderr, "fleet bench: %s\n", server.error().c_str());
        return 1;
    }
    PGconn* c = PQconnectdb(server.conninfo().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "fleet bench: %s\n", PQerrorMessage(c));
        return 1;
    }
    std::printf("fleet bench: %d recorders x %d channels x %lld one-minute files = %lld rows\n", kRecorders,
                kChannels, perChannel, rows);

    // The table as version 1 of the schema has it; rows first, then the key
    // and the indexes, as a bulk load does.
    auto t = Clock::now();
    // PostgreSQL uses this memory for index builds, which follow the load.
    exec(c, "SET maintenance_work_mem = '512MB'");
    exec(c, "CREATE TABLE kord_schema (version integer NOT NULL); INSERT INTO kord_schema VALUES (1)");
    exec(c,
         "CREATE TABLE kord_recordings (recorder text NOT NULL, recording text NOT NULL, channel text NOT NULL, "
         "card text NOT NULL DEFAULT '', input integer NOT NULL DEFAULT 0, started timestamptz NOT NULL, "
         "frames bigint NOT NULL DEFAULT 0, sample_rate integer NOT NULL, format text NOT NULL, "
         "size_bytes bigint NOT NULL DEFAULT 0, path text NOT NULL, sha256 text NOT NULL DEFAULT '', "
         "status text NOT NULL CHECK (status IN ('recording','finished','converted','deleted')), "
         "protected boolean NOT NULL DEFAULT false, updated timestamptz NOT NULL DEFAULT now(), "
         "change bigint NOT NULL)");
    // A cross product of recorders, channels and minutes: channel text is 'recR chC', card is C/32
    // and input C%32+1 (32 inputs per card), frames are 60 s at 48000, and two md5 hex strings
    // make a 64-character hash; started is kStart + m minutes + 7r + C ms, so r=1, C=2, m=3 gives
    // kStart + 180,009 ms. Recording names carry r, C and m, so (recorder, recording) is unique
    // for the key.
    const std::string load =
        "INSERT INTO kord_recordings (recorder, recording, channel, card, input, started, frames, sample_rate, "
        "format, size_bytes, path, sha256, status, change) "
        "SELECT 'rec' || r, to_char(s, 'YYYY/MM/DD/') || 'r' || r || 'c' || ch || '-' || m || '.kord', "
        "'rec' || r || ' ch' || ch, 'card ' || (ch / 32), ch % 32 + 1, s, 2880000, 48000, 'flac', 2600000, "
        "'/srv/kord/rec' || r || to_char(s, '/YYYY/MM/DD/') || 'ch' || ch || '-' || m || '.flac', "
        "md5(r || ' ' || ch || ' ' || m) || md5(m || ' ' || ch || ' ' || r), 'finished', m "
        "FROM generate_series(0, " + std::to_string(kRecorders - 1) + ") r, generate_series(0, " +
        std::to_string(kChannels - 1) + ") ch, generate_series(0, " + std::to_string(perChannel - 1) +
        ") m, LATERAL (SELECT 'epoch'::timestamptz + (" + std::to_string(kStart) + " + m * " +
        std::to_string(kMinute) + " + r * 7 + ch) * interval '1 millisecond' AS s) t";
    if (!exec(c, load)) return 1;
    std::printf("generated in %.1f s\n", msSince(t) / 1000);
    t = Clock::now();
    // One index leads with channel and started, the other with recorder and started descending,
    // matching the two kinds of timed search.
    exec(c, "ALTER TABLE kord_recordings ADD PRIMARY KEY (recorder, recording)");
    exec(c, "CREATE INDEX kord_recordings_channel_started ON kord_recordings (channel, started)");
    exec(c, "CREATE INDEX kord_recordings_recorder_started ON kord_recordings (recorder, started DESC)");
    // Fresh statistics and visibility map before timing, so no search runs against an unanalysed
    // table.
    exec(c, "VACUUM ANALYZE kord_recordings");
    std::printf("indexed and analysed in %.1f s\n", msSince(t) / 1000);
    // The total relation size includes the indexes.
    PGresult* size = PQexec(c, "SELECT pg_size_pretty(pg_total_relation_size('kord_recordings'))");
    std::printf("catalogue size on disk: %s\n", PQgetvalue(size, 0, 0));
    PQclear(size);
    // Each timed search opens its own connection through conninfo, so connecting is part of every
    // figure.
    PQfinish(c);

    // The fixed seed gives every run the same sequence of searches.
    std::mt19937_64 random(42);
    // Start moments run up to an hour before the end of the data, so each window lies inside it:
    // by default the span is 117,180,000 ms and the last start is kStart + 113,580,000; the max
    // with 1 keeps the range valid when the data spans an hour or less.
    const int64_t span = perChannel * kMinute;
    std::uniform_int_distribution<int> recorder(0, kRecorders - 1), channel(0, kChannels - 1);
    std::uniform_int_distribution<int64_t> moment(kStart, kStart + std::max<int64_t>(span - 3600000, 1));
    const std::string conninfo = server.conninfo();

    std::vector<double> channelMs, newestMs;
    size_t channelRows = 0, newestRows = 0;
    for (int i = 0; i < queries; ++i) {
        kord::FleetFilter f;
        // Built the same way as the generated channel text, so it names an existing channel
        // exactly.
        f.channel = "rec" + std::to_string(recorder(random)) + " ch" + std::to_string(channel(random));
        f.fromMs = moment(random);
        f.toMs = *f.fromMs + 3600000;  // an hour: 60 files
        auto q = Clock::now();
        const kord::FleetSearch s = kord::searchCatalogue(conninfo, f);
        channelMs.push_back(msSince(q));
        channelRows += s.rows.size();
        // A failed search is reported, but its time and rows still count.
        if (s.outcome != kord::FleetSearch::Outcome::Found) std::fprintf(stderr, "%s\n", s.message.c_str());

        kord::FleetFilter n;
        n.recorder = "rec" + std::to_string(recorder(random));
        // No time bounds: only the recorder and the row limit.
        n.limit = 100;
        q = Clock::now();
        const kord::FleetSearch s2 = kord::searchCatalogue(conninfo, n);
        newestMs.push_back(msSince(q));
        newestRows += s2.rows.size();
    }
    report("one channel between two times (an hour)", channelMs, channelRows);
    report("newest 100 of one recorder", newestMs, newestRows);

    // The Fleet view with only a channel text (contained, any case): no
    // index serves it, so it is shown for information, not held to the goal.
    std::vector<double> containsMs;
    size_t containsRows = 0;
    // Only five runs, so p95 and p99 both come out as the maximum.
    for (int i = 0; i < 5; ++i) {
        kord::FleetFilter f;
        // The text also matches longer names: "ch1" is contained in "ch10" to "ch199", so hits
        // come from many channels, up to the limit.
        f.channel = "ch" + std::to_string(channel(random));
        f.channelMatch = kord::ChannelMatch::Contains;
        f.limit = 1000;
        const auto q = Clock::now();
        containsRows += kord::searchCatalogue(conninfo, f).rows.size();
        containsMs.push_back(msSince(q));
    }
    report("(info) channel name contains, newest 1000", containsMs, containsRows, false);

    // What a connection alone costs (socket, backend start, password
    // exchange): the floor under every search above.
    std::vector<double> connectMs;
    for (int i = 0; i < 100; ++i) {
        const auto q = Clock::now();
        // The connection is closed at once and its status is not checked.
        PQfinish(PQconnectdb(conninfo.c_str()));
        connectMs.push_back(msSince(q));
    }
    report("(info) connecting alone", connectMs, 0, false);
    // Stopped only after the last search, since every search connects to it.
    server.stop();
    return 0;
}
