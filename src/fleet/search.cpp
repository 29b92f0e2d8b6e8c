/*
 * Talks to the catalogue through libpq, opening a fresh connection inside each public call and
 * letting the `Connection` and `Result` deleters close and free everything on every return path.
 * `testConnection` checks the server version and whether the table exists. `searchCatalogue`
 * builds its statement from fixed fragments and passes user values as numbered parameters, then
 * copies each row into a `FleetRecording`. Every message that could echo the connection string
 * goes through `scrubMessage` with it first. `isoLocalTime` formats catalogue times for display.
 */
#include "fleet/search.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/conninfo.h"

namespace kord {

// Shared by `testConnection` when the table is absent and by `searchCatalogue` when the query
// reports an undefined table.
const char* const kCatalogueEmpty = "the catalogue is empty: no recorder has reported to it yet";

namespace {

// The oldest server the catalogue's schema is written for.
constexpr int kOldestServer = 120000;

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// libpq's error messages end in a newline, which would otherwise land in the middle of the longer
// messages built from them.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Connects, or says why not in `why` (without the password). The string's
// own connect_timeout, when it sets one, wins over `timeoutSeconds`: later
// keywords override earlier ones, and the expanded string comes last.
Connection connect(const std::string& conninfo, int timeoutSeconds, std::string& why) {
    Connection none(nullptr, &PQfinish);
    if (conninfo.empty()) {
        why = "no catalogue is set (the connection string is empty)";
        return none;
    }
    char* parseError = nullptr;
    // Parsing first gives a malformed string its own message instead of a connection attempt; the
    // parsed options serve only as that check and are freed at once.
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (!options) {
        why = "the connection string is not one PostgreSQL reads: " +
              scrubMessage(trimmed(parseError ? parseError : "out of memory"), conninfo);
        PQfreemem(parseError);
        return none;
    }
    PQconninfoFree(options);
    const std::string timeout = std::to_string(timeoutSeconds);
    // The `1` passed to PQconnectdbParams makes libpq expand the `dbname` value as a full
    // connection string, so its keywords override both the timeout and the application name given
    // before it.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), "kord", conninfo.c_str(), nullptr};
    // PQconnectdbParams gives null only when it cannot allocate; any other failure comes back as a
    // connection with a bad status.
    Connection c(PQconnectdbParams(keys, values, 1), &PQfinish);
    if (!c) {
        why = "out of memory";
        return none;
    }
    if (PQstatus(c.get()) != CONNECTION_OK) {
        why = scrubMessage(trimmed(PQerrorMessage(c.get())), conninfo);
        if (why.empty()) why = "the connection failed";
        return none;
    }
    return c;
}

// Reads a decimal integer; anything that is not one entirely, such as "12.5", an empty string or
// an out-of-range value, gives 0 rather than an error.
int64_t number(const PGresult* r, int row, int col) {
    const char* v = PQgetvalue(r, row, col);
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    return errno == 0 && end && *end == 0 ? n : 0;
}

// libpq returns an empty string for SQL NULL, so a NULL column reads as "".
std::string text(const PGresult* r, int row, int col) { return std::string(PQgetvalue(r, row, col)); }

bool undefinedTable(const PGresult* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    // 42P01 is PostgreSQL's SQLSTATE for an undefined table.
    return state && std::strcmp(state, "42P01") == 0;
}

// A LIKE pattern matching names that contain `s` as it is.
std::string containsPattern(const std::string& s) {
    // Backslash is the default LIKE escape, so "a_b%" becomes "%a\_b\%%" and the user's underscore
    // and percent match only themselves.
    std::string p = "%";
    for (char ch : s) {
        if (ch == '%' || ch == '_' || ch == '\\') p += '\\';
        p += ch;
    }
    return p + "%";
}

}  // namespace

FleetCheck testConnection(const std::string& conninfo, int timeoutSeconds) {
    FleetCheck check;
    std::string why;
    Connection c = connect(conninfo, timeoutSeconds, why);
    if (!c) {
        check.message = why;
        return check;
    }
    const int version = PQserverVersion(c.get());
    // PQserverVersion gives major times 10000 for these servers, so 110005 is reported as "11".
    if (version < kOldestServer) {
        check.message = "the server runs PostgreSQL " + std::to_string(version / 10000) +
                        ", too old for the catalogue: version 12 or newer is needed";
        return check;
    }
    // to_regclass yields NULL instead of an error for a missing table, so a database without the
    // catalogue still counts as a working connection.
    Result r(PQexecParams(c.get(),
                          "SELECT current_setting('server_version'), current_user, current_database(), "
                          "to_regclass('kord_recordings') IS NOT NULL",
                          0, nullptr, nullptr, nullptr, nullptr, 0),
             &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) {
        check.message = scrubMessage(trimmed(PQerrorMessage(c.get())), conninfo);
        return check;
    }
    check.ok = true;
    // Booleans arrive in text form as "t" or "f".
    check.message = "Connected to PostgreSQL " + text(r.get(), 0, 0) + " as " + text(r.get(), 0, 1) +
                    ", database " + text(r.get(), 0, 2) + "; " +
                    (text(r.get(), 0, 3) == "t" ? std::string("the catalogue is there") : std::string(kCatalogueEmpty));
    // The server's values are scrubbed as well, because the message is built from text that came
    // back over the connection.
    check.message = scrubMessage(check.message, conninfo);
    return check;
}

FleetSearch searchCatalogue(const std::string& conninfo, const FleetFilter& f, int timeoutSeconds) {
    FleetSearch out;
    std::string why;
    Connection c = connect(conninfo, timeoutSeconds, why);
    if (!c) {
        out.outcome = FleetSearch::Outcome::Unreachable;
        out.message = why;
        return out;
    }
    // The statement is made of fixed pieces only; the user's values travel
    // as parameters.
    std::string sql =
        "SELECT recorder, recording, channel, card, input, (extract(epoch FROM started) * 1000)::bigint, "
        "frames, sample_rate, format, size_bytes, path, sha256, status, protected FROM kord_recordings WHERE true";
    std::vector<std::string> params;
    // Each call appends a value and returns its placeholder, so numbering follows the order of the
    // clauses: with a channel and a recorder set, the result reads "channel = $1 AND recorder =
    // $2".
    auto param = [&](const std::string& v) {
        params.push_back(v);
        return "$" + std::to_string(params.size());
    };
    if (!f.channel.empty()) {
        if (f.channelMatch == ChannelMatch::Exact)
            sql += " AND channel = " + param(f.channel);
        else
            sql += " AND channel ILIKE " + param(containsPattern(f.channel));
    }
    if (!f.recorder.empty()) sql += " AND recorder = " + param(f.recorder);
    // The bound travels as a bigint of milliseconds and is turned into a timestamp on the server:
    // 1000 becomes the epoch plus one second.
    if (f.fromMs)
        sql += " AND started >= 'epoch'::timestamptz + " + param(std::to_string(*f.fromMs)) +
               "::bigint * interval '1 millisecond'";
    if (f.toMs)
        sql += " AND started < 'epoch'::timestamptz + " + param(std::to_string(*f.toMs)) +
               "::bigint * interval '1 millisecond'";
    if (!f.includeDeleted) sql += " AND status <> 'deleted'";
    // Recorder and recording break ties between equal start times, so a repeated search lists rows
    // in the same order.
    sql += f.order == FleetOrder::NewestFirst ? " ORDER BY started DESC, recorder, recording"
                                              : " ORDER BY started, recorder, recording";
    // A limit of zero or less adds no LIMIT clause.
    if (f.limit > 0) sql += " LIMIT " + param(std::to_string(f.limit)) + "::bigint";

    std::vector<const char*> values;
    // The pointers stay valid because `params` no longer changes after this point.
    for (const std::string& p : params) values.push_back(p.c_str());
    Result r(PQexecParams(c.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                          nullptr, 0),
             &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        if (undefinedTable(r.get())) {
            out.outcome = FleetSearch::Outcome::NoCatalogue;
            out.message = kCatalogueEmpty;
        } else {
            out.outcome = FleetSearch::Outcome::Failed;
            out.message = "the search failed: " + scrubMessage(trimmed(PQresultErrorMessage(r.get())), conninfo);
        }
        return out;
    }
    // Column indices follow the SELECT list above; changing one means changing both.
    const int n = PQntuples(r.get());
    out.rows.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        FleetRecording row;
        row.recorder = text(r.get(), i, 0);
        row.recording = text(r.get(), i, 1);
        row.channel = text(r.get(), i, 2);
        row.card = text(r.get(), i, 3);
        row.input = static_cast<int>(number(r.get(), i, 4));
        row.startedMs = number(r.get(), i, 5);
        row.frames = number(r.get(), i, 6);
        row.sampleRate = static_cast<int>(number(r.get(), i, 7));
        row.format = text(r.get(), i, 8);
        row.sizeBytes = number(r.get(), i, 9);
        row.path = text(r.get(), i, 10);
        row.sha256 = text(r.get(), i, 11);
        row.status = text(r.get(), i, 12);
        row.isProtected = text(r.get(), i, 13) == "t";
        out.rows.push_back(std::move(row));
    }
    out.outcome = FleetSearch::Outcome::Found;
    return out;
}

std::string isoLocalTime(int64_t ms) {
    // Floors toward negative infinity, since C++ division truncates: -1500 ms gives seconds -1 and
    // millis -500, corrected to seconds -2 and millis 500.
    int64_t seconds = ms / 1000;
    int64_t millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char date[40];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is seconds east of UTC: 3600 prints "+01:00", and -16200 prints "-04:30".
    const long offset = local.tm_gmtoff;
    const long a = offset < 0 ? -offset : offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis), offset < 0 ? '-' : '+',
                  a / 3600, (a % 3600) / 60);
    return buf;
}

}  // namespace kord
