/*
 * Brings the catalogue's tables on a PostgreSQL server to kSchemaVersion, or says why it cannot.
 * prepareSchema reads server_version_num before any transaction. It then opens one transaction and
 * takes a transaction-scoped advisory lock. It works out the tables' version from which tables
 * exist and what kord_schema holds. Then it either commits unchanged, creates the whole current
 * schema, or runs the kSteps entries from that version upward before rewriting kord_schema and
 * committing. A failing statement after BEGIN is rolled back through run, and Result clears each
 * PGresult when its scope ends.
 */
#include "catalogue/schema.h"

#include <cstdlib>
#include <vector>

namespace kord {

namespace {

// Version 1, whole, for an empty database.
const char* const kCreate = R"(
CREATE TABLE kord_recordings (
  recorder text NOT NULL,
  recording text NOT NULL,
  channel text NOT NULL, card text NOT NULL DEFAULT '', input integer NOT NULL DEFAULT 0,
  started timestamptz NOT NULL,
  frames bigint NOT NULL DEFAULT 0, sample_rate integer NOT NULL,
  format text NOT NULL,
  size_bytes bigint NOT NULL DEFAULT 0,
  path text NOT NULL,
  sha256 text NOT NULL DEFAULT '',
  status text NOT NULL CHECK (status IN ('recording','finished','converted','deleted')),
  protected boolean NOT NULL DEFAULT false,
  updated timestamptz NOT NULL DEFAULT now(),
  change bigint NOT NULL,
  PRIMARY KEY (recorder, recording));
CREATE INDEX kord_recordings_channel_started ON kord_recordings (channel, started);
CREATE INDEX kord_recordings_recorder_started ON kord_recordings (recorder, started DESC);
)";

// steps[v] takes the tables from version v to v + 1. Version 0 is the table
// of the first test builds: no protection mark, no change number, no index
// for a recorder's newest recordings. Its rows count as change 0, so any
// change delivered afterwards replaces them.
const std::vector<const char*> kSteps = {
    R"(
ALTER TABLE kord_recordings ADD COLUMN IF NOT EXISTS protected boolean NOT NULL DEFAULT false;
ALTER TABLE kord_recordings ADD COLUMN IF NOT EXISTS change bigint NOT NULL DEFAULT 0;
ALTER TABLE kord_recordings ALTER COLUMN change DROP DEFAULT;
CREATE INDEX IF NOT EXISTS kord_recordings_channel_started ON kord_recordings (channel, started);
CREATE INDEX IF NOT EXISTS kord_recordings_recorder_started ON kord_recordings (recorder, started DESC);
)",
};
// Fails the build once kSchemaVersion changes, so whoever raises it adds kSteps[old version] and
// then this check; the upgrade loop indexes kSteps by version with no bounds check.
static_assert(kSchemaVersion == 1, "a new version needs its step in kSteps");

// Owns one PGresult and clears it at scope end; copying is deleted so no result is cleared twice.
// A null result reads as failed with no rows.
class Result {
public:
    Result(const Pq& api, PGresult* r) : api_(api), r_(r) {}
    ~Result() {
        if (r_) api_.clear(r_);
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    bool ok() const {
        const ExecStatusType s = r_ ? api_.resultStatus(r_) : PGRES_FATAL_ERROR;
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    int rows() const { return r_ ? api_.ntuples(r_) : 0; }
    std::string value(int row, int col) const { return api_.getvalue(r_, row, col); }

private:
    const Pq& api_;
    PGresult* r_;
};

// Trims the trailing newline and spaces from the connection's message; an empty message becomes a
// fixed text, so a Failed outcome always carries a reason.
std::string lastError(const Pq& api, PGconn* conn) {
    std::string e = api.errorMessage(conn);
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e.empty() ? "the server did not answer" : e;
}

// Runs `sql`; on failure rolls back and says why.
bool run(const Pq& api, PGconn* conn, const std::string& sql, SchemaOutcome& out) {
    Result r(api, api.exec(conn, sql.c_str()));
    if (r.ok()) return true;
    out = {SchemaOutcome::Failed, lastError(api, conn)};
    // The ROLLBACK's own result is cleared at once and its outcome ignored, so `out` keeps the
    // first error.
    Result(api, api.exec(conn, "ROLLBACK"));
    return false;
}

}  // namespace

// Example: 110005 gives a text naming PostgreSQL 11 and asking for 12; 120000 or more gives an
// empty string.
std::string serverVersionProblem(int num) {
    if (num >= kMinServerVersion) return {};
    return "the server is PostgreSQL " + std::to_string(num / 10000) + "; version " +
           std::to_string(kMinServerVersion / 10000) + " or later is needed";
}

// -1, 0 and 1 are accepted, the older ones being upgraded below; only a version above
// kSchemaVersion is refused.
std::string schemaVersionProblem(int version) {
    if (version <= kSchemaVersion) return {};  // -1: no tables yet
    return "the catalogue's tables are of version " + std::to_string(version) +
           ", newer than this recorder knows (" + std::to_string(kSchemaVersion) +
           "): nothing is delivered until the recorder is updated";
}

SchemaOutcome prepareSchema(const Pq& api, PGconn* conn) {
    SchemaOutcome out;
    {
        Result r(api, api.exec(conn, "SHOW server_version_num"));
        if (!r.ok() || r.rows() != 1) return {SchemaOutcome::Failed, lastError(api, conn)};
        if (std::string why = serverVersionProblem(std::atoi(r.value(0, 0).c_str())); !why.empty())
            return {SchemaOutcome::Refused, why};
    }
    if (!run(api, conn, "BEGIN", out)) return out;
    // Held until this transaction ends, so a recorder starting alongside waits here and then finds
    // the tables already finished.
    if (!run(api, conn, "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLockKey) + ")", out)) return out;
    int version = -1;  // no tables at all
    {
        Result r(api, api.exec(conn,
                               "SELECT to_regclass('kord_schema') IS NOT NULL, "
                               "to_regclass('kord_recordings') IS NOT NULL"));
        if (!r.ok() || r.rows() != 1) {
            run(api, conn, "ROLLBACK", out);
            return {SchemaOutcome::Failed, lastError(api, conn)};
        }
        const bool haveSchema = r.value(0, 0) == "t";
        const bool haveRecordings = r.value(0, 1) == "t";
        if (haveSchema) {
            Result v(api, api.exec(conn, "SELECT max(version) FROM kord_schema"));
            if (!v.ok()) {
                run(api, conn, "ROLLBACK", out);
                return {SchemaOutcome::Failed, lastError(api, conn)};
            }
            const std::string text = v.rows() == 1 ? v.value(0, 0) : "";
            // Example: kord_schema with no rows (max is NULL, read as an empty string) beside
            // kord_recordings means the first test builds' table, version 0; with no
            // kord_recordings it counts as no tables.
            version = text.empty() ? (haveRecordings ? 0 : -1) : std::atoi(text.c_str());
        } else {
            version = haveRecordings ? 0 : -1;
        }
    }
    if (std::string why = schemaVersionProblem(version); !why.empty()) {
        run(api, conn, "ROLLBACK", out);
        return {SchemaOutcome::Refused, why};
    }
    // Already current: the commit only ends the transaction and releases the lock.
    if (version == kSchemaVersion) return run(api, conn, "COMMIT", out) ? SchemaOutcome{SchemaOutcome::Ready, {}} : out;
    if (version == -1) {
        // An empty database gets the current version whole, so the loop below runs no step.
        if (!run(api, conn, kCreate, out)) return out;
        version = kSchemaVersion;
    }
    // Example: version 0 runs kSteps[0] only and reaches 1.
    for (int v = version; v < kSchemaVersion; ++v)
        if (!run(api, conn, kSteps[static_cast<size_t>(v)], out)) return out;
    // Leaves exactly one row in kord_schema and commits in the same call; if any of these
    // statements fails, run rolls back.
    if (!run(api, conn,
             "CREATE TABLE IF NOT EXISTS kord_schema (version integer NOT NULL);"
             "DELETE FROM kord_schema;"
             "INSERT INTO kord_schema (version) VALUES (" +
                 std::to_string(kSchemaVersion) + ");COMMIT",
             out))
        return out;
    return {SchemaOutcome::Ready, {}};
}

}  // namespace kord
