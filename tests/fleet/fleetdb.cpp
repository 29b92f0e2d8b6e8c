/*
 * Sets up a PostgreSQL catalogue for the fleet tests and fills it with rows. createCatalogueSchema
 * opens one connection to the test server and runs prepareSchema on it. catalogueRow builds a
 * FleetRecording whose key, path and sizes all follow from its arguments. insertRows turns the
 * rows into one batch of INSERT statements and hands the batch to the server's psql. The schema
 * has to be created before insertRows is called.
 */
#include "fleetdb.h"

#include "catalogue/pqapi.h"
#include "catalogue/schema.h"

namespace kord::test {

bool createCatalogueSchema(const PgServer& server) {
    const Pq* api = pq();
    // With no api object there is nothing to connect through, so the schema counts as not created.
    if (!api) return false;
    const std::string conninfo = server.conninfo();
    const char* keys[] = {"dbname", nullptr};
    const char* values[] = {conninfo.c_str(), nullptr};
    PGconn* c = api->connectdbParams(keys, values, 1);
    // Because of short-circuiting, status and prepareSchema run only when a connection handle came
    // back.
    const bool ok = c && api->status(c) == CONNECTION_OK && prepareSchema(*api, c).kind == SchemaOutcome::Ready;
    // The handle is finished even when the status check or the schema step failed, so a failed
    // attempt is released too.
    if (c) api->finish(c);
    return ok;
}

namespace {
// Doubles every single quote and wraps the result in single quotes, making an SQL string literal;
// for example a'b becomes 'a''b'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return q + "'";
}
}  // namespace

FleetRecording catalogueRow(const std::string& recorder, const std::string& channel, int64_t startedMs,
                            const std::string& status) {
    FleetRecording r;
    r.recorder = recorder;
    r.channel = channel;
    // For example, channel ch1 started at 1000 gives rec/ch1-1000.kord.
    r.recording = "rec/" + channel + "-" + std::to_string(startedMs) + ".kord";
    r.card = "Card 1";
    r.input = 1;
    r.startedMs = startedMs;
    r.sampleRate = 48000;
    // A row still recording has 0 frames. Any other status gets 60 s at 48000 Hz, which is
    // 2,880,000 frames.
    r.frames = status == "recording" ? 0 : 60 * 48000;
    r.format = "wav";
    // Two bytes per frame plus a 44-byte header: 2,880,000 * 2 + 44 = 5,760,044 bytes, or just 44
    // for a recording row.
    r.sizeBytes = r.frames * 2 + 44;
    r.path = "/archive/" + recorder + "/" + channel + "-" + std::to_string(startedMs) + ".wav";
    r.status = status;
    return r;
}

bool insertRows(const PgServer& server, const std::vector<FleetRecording>& rows) {
    std::string sql;
    // Each statement takes the next change number, so rows get 1..n in vector order; every call
    // starts again at 1.
    int change = 0;
    for (const FleetRecording& r : rows)
        sql += "INSERT INTO kord_recordings (recorder, recording, channel, card, input, started, frames, "
               "sample_rate, format, size_bytes, path, sha256, status, protected, change) VALUES (" +
               quoted(r.recorder) + "," + quoted(r.recording) + "," + quoted(r.channel) + "," + quoted(r.card) +
               "," + std::to_string(r.input) + ", 'epoch'::timestamptz + " + std::to_string(r.startedMs) +
               " * interval '1 millisecond'," + std::to_string(r.frames) + "," + std::to_string(r.sampleRate) +
               "," + quoted(r.format) + "," + std::to_string(r.sizeBytes) + "," + quoted(r.path) + "," +
               quoted(r.sha256) + "," + quoted(r.status) + "," + (r.isProtected ? "true" : "false") + "," +
               std::to_string(++change) + ");\n";
    // All statements go to psql in a single run. An empty vector sends an empty script.
    return server.psql(sql);
}

}  // namespace kord::test
