/*
 * Runs the catalogue's worker thread, which carries changes from the outbox to PostgreSQL. run()
 * loads the client library and checks the connection string once. It then loops: it waits on wake_
 * until it is poked, on its first pass, or when a retry is due and changes wait or no connection
 * is open. Each pass connects if needed, preparing the schema, and calls Worker::deliverAll, which
 * sends outbox batches as one transaction each. Worker holds the connection, the outage and
 * refusal state, the backoff pause and the changes refused for their data; only lock_ guards stop_
 * and poked_, which it shares with stop() and poke().
 */
#include "catalogue/catalogue.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "catalogue/filehash.h"
#include "catalogue/pqapi.h"
#include "platform/conninfo.h"
#include "catalogue/schema.h"
#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/threads.h"

namespace kord {

namespace {

// The longest the worker waits on its condition at once: it then reads the
// clock again, so an injected clock that was moved is noticed.
constexpr std::chrono::milliseconds kLongestWait{250};

// The WHERE on change keeps a duplicate or older change from overwriting a newer one. $6 is
// milliseconds since the Unix epoch, turned into a timestamp on the server.
const char* const kUpsert =
    "INSERT INTO kord_recordings (recorder, recording, channel, card, input, started, frames, sample_rate, "
    "format, size_bytes, path, sha256, status, updated, change) VALUES ($1, $2, $3, $4, $5::integer, "
    "timestamptz 'epoch' + $6::bigint * interval '1 millisecond', $7::bigint, $8::integer, $9, $10::bigint, "
    "$11, $12, $13, now(), $14::bigint) "
    "ON CONFLICT (recorder, recording) DO UPDATE SET channel = EXCLUDED.channel, card = EXCLUDED.card, "
    "input = EXCLUDED.input, started = EXCLUDED.started, frames = EXCLUDED.frames, "
    "sample_rate = EXCLUDED.sample_rate, format = EXCLUDED.format, size_bytes = EXCLUDED.size_bytes, "
    "path = EXCLUDED.path, sha256 = EXCLUDED.sha256, status = EXCLUDED.status, updated = now(), "
    "change = EXCLUDED.change WHERE kord_recordings.change < EXCLUDED.change";
// An UPDATE that matches no row (no such recording, or a newer change already applied) still
// succeeds, so such a change is simply passed over.
const char* const kConverted =
    "UPDATE kord_recordings SET path = $3, format = $4, size_bytes = $5::bigint, sha256 = $6, "
    "status = 'converted', updated = now(), change = $7::bigint "
    "WHERE recorder = $1 AND recording = $2 AND change < $7::bigint";
const char* const kDeleted =
    "UPDATE kord_recordings SET status = 'deleted', updated = now(), change = $3::bigint "
    "WHERE recorder = $1 AND recording = $2 AND change < $3::bigint";
const char* const kProtected =
    "UPDATE kord_recordings SET protected = $3::boolean, updated = now(), change = $4::bigint "
    "WHERE recorder = $1 AND recording = $2 AND change < $4::bigint";

// Strips only trailing newlines and spaces, such as the newline that ends libpq messages.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// What only the worker thread touches.
struct Catalogue::Worker {
    Catalogue& c;
    // Set by run() before any connection is tried.
    const Pq* api = nullptr;
    PGconn* conn = nullptr;
    bool down = false;        // "unavailable" was logged; "back" is owed
    bool refused = false;     // a lasting refusal was logged
    uint64_t sinceBack = 0;   // changes delivered since the server came back
    // Changes the server refused for their data (bad text, a value out of
    // range): never sent again, or they would hold up all after them.
    std::set<uint64_t> rejected;
    struct Refusal {
        bool data = false;  // the change's fault, not the connection's
        std::string why;
    } lastRefusal;
    // The wait before the next try: it starts at opt_.firstRetry, doubles on each failure and is
    // capped at opt_.maxRetry.
    std::chrono::milliseconds pause{0};
    // run() tries again no earlier than this.
    MonoTime retryAt{};

    explicit Worker(Catalogue& owner) : c(owner) {}
    ~Worker() { disconnect(); }

    void disconnect() {
        if (conn) api->finish(conn);
        conn = nullptr;
    }

    std::string why(const std::string& raw) const { return scrubMessage(trimmed(raw), c.opt_.connection); }

    void failed(const std::string& reason) {
        disconnect();
        // Once per outage: a failure during the catch-up after it is part of it.
        if (!down) {
            logevent("Catalogue unavailable: " + why(reason));
            down = true;
            sinceBack = 0;
        }
        // With 1000 ms and 60000 ms the pauses run 1, 2, 4, 8, 16, 32 s and then 60 s, because 64
        // s is capped.
        pause = pause.count() == 0 ? c.opt_.firstRetry : std::min(pause * 2, c.opt_.maxRetry);
        retryAt = monoNow() + pause;
    }

    void refusedFor(const std::string& reason) {
        disconnect();
        // Logged once until a connection succeeds again. The pause stays at the maximum without
        // doubling, because a refusal will not pass soon.
        if (!refused) logevent("Catalogue refused: " + why(reason) + "; recording goes on");
        refused = true;
        pause = c.opt_.maxRetry;
        retryAt = monoNow() + pause;
    }

    bool connect() {
        const std::string timeout = std::to_string(c.opt_.connectTimeoutSeconds);
        // Given first, so that the connection string's own settings win.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {timeout.c_str(), kCatalogueApplication, c.opt_.connection.c_str(), nullptr};
        // The final 1 lets the dbname value be a whole connection string or URI.
        conn = api->connectdbParams(keys, values, 1);
        // A null result means libpq could not even allocate the connection.
        if (!conn) {
            failed("out of memory");
            return false;
        }
        if (api->status(conn) != CONNECTION_OK) {
            failed(api->errorMessage(conn));
            return false;
        }
        // A Refused outcome lasts, so it is retried slowly; a Failed one counts as an outage and
        // backs off from firstRetry.
        const SchemaOutcome s = prepareSchema(*api, conn);
        if (s.kind == SchemaOutcome::Refused) {
            refusedFor(s.why);
            return false;
        }
        if (s.kind == SchemaOutcome::Failed) {
            failed(s.why);
            return false;
        }
        // Cleared so that a later lasting refusal is logged again.
        refused = false;
        return true;
    }

    bool exec(const char* sql, const std::vector<std::string>& params) {
        std::vector<const char*> p;
        for (const std::string& s : params) p.push_back(s.c_str());
        // Every parameter goes as text, with no types or lengths; the SQL casts them itself.
        PGresult* r = api->execParams(conn, sql, static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
        const bool ok = r && api->resultStatus(r) == PGRES_COMMAND_OK;
        // Reset on every call, so it always describes the statement just run.
        lastRefusal = {};
        if (!ok && r) {
            // SQLSTATE classes 22 (data exception) and 23 (integrity constraint):
            // this change can never go in, whatever the connection does.
            const char* state = api->resultErrorField(r, PG_DIAG_SQLSTATE);
            // For example "22P02" (invalid text) marks the change itself, while a connection state
            // such as "08006" does not.
            lastRefusal.data = state && (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "23", 2) == 0);
            lastRefusal.why = trimmed(api->resultErrorMessage(r));
        }
        if (r) api->clear(r);
        return ok;
    }

    // One transaction; false when it fails. `rolledBack` tells a change the
    // server refused (the batch is tried again without it) from a failed
    // connection.
    bool rolledBack = false;
    bool deliver(const std::vector<Change>& batch) {
        rolledBack = false;
        // Files are read before the transaction opens: hashing takes disk
        // time the server should not spend holding it.
        std::vector<FileDigest> digests(batch.size());
        // Only Finished and Converted changes name a file to hash. Other kinds keep a default
        // digest, which is what a Started upsert sends.
        for (size_t i = 0; i < batch.size(); ++i)
            if (batch[i].kind == ChangeKind::Finished || batch[i].kind == ChangeKind::Converted)
                digests[i] = digestFile(batch[i].path, c.opt_.folders);
        const std::string& rec = c.opt_.recorder;
        if (!exec("BEGIN", {})) return false;
        for (size_t i = 0; i < batch.size(); ++i) {
            const Change& ch = batch[i];
            // A change already refused for its data is not sent again while it is still in the
            // outbox.
            if (rejected.count(ch.seq)) continue;
            const std::string seq = std::to_string(ch.seq);
            bool ok = false;
            switch (ch.kind) {
                case ChangeKind::Started:
                case ChangeKind::Finished:
                    ok = exec(kUpsert, {rec, ch.recording, ch.channel, ch.card, std::to_string(ch.input),
                                        std::to_string(ch.startedMs), std::to_string(ch.frames),
                                        std::to_string(ch.sampleRate), ch.format,
                                        std::to_string(digests[i].size), ch.path, digests[i].sha256,
                                        ch.kind == ChangeKind::Started ? "recording" : "finished", seq});
                    break;
                case ChangeKind::Converted:
                    ok = exec(kConverted, {rec, ch.recording, ch.path, ch.format, std::to_string(digests[i].size),
                                           digests[i].sha256, seq});
                    break;
                case ChangeKind::Deleted:
                    ok = exec(kDeleted, {rec, ch.recording, seq});
                    break;
                case ChangeKind::Protected:
                    ok = exec(kProtected, {rec, ch.recording, ch.protect ? "true" : "false", seq});
                    break;
            }
            // On a connection failure no ROLLBACK is sent; failed() closes the connection, and
            // that ends the open transaction on the server.
            if (!ok) {
                if (lastRefusal.data) {
                    rejected.insert(ch.seq);
                    logevent("Catalogue refused change " + std::to_string(ch.seq) + " (" + kindName(ch.kind) +
                             " of " + ch.recording + "): " + why(lastRefusal.why) + "; it is skipped");
                    // The batch is retried from the start, because nothing of it was committed.
                    exec("ROLLBACK", {});
                    rolledBack = true;
                }
                return false;
            }
            // Runs before COMMIT, so a test can drop the connection mid-batch.
            if (c.afterChangeSent) c.afterChangeSent(i);
        }
        return exec("COMMIT", {});
    }

    // Delivers everything waiting while the server takes it.
    void deliverAll() {
        for (;;) {
            {
                std::lock_guard g(c.lock_);
                if (c.stop_) return;
            }
            // The batch is read again on each pass, so after a rollback the same changes come back
            // without the rejected one.
            const std::vector<Change> batch = c.outbox_.pending(c.opt_.batch);
            if (batch.empty()) break;
            if (!deliver(batch)) {
                if (rolledBack) continue;
                failed(api->errorMessage(conn));
                return;
            }
            // Only after COMMIT: a batch lost before then is sent again, and the change numbers
            // make repeats harmless.
            c.outbox_.delivered(batch.back().seq);
            // Refused numbers at or below the delivered mark will never be pending again, so they
            // are forgotten.
            rejected.erase(rejected.begin(), rejected.upper_bound(batch.back().seq));
            // Counts every change of the batch, including skipped ones.
            if (down) sinceBack += batch.size();
        }
        // Reached only once the outbox is drained; a stop returns first and leaves "back"
        // unlogged.
        if (down) {
            logevent("Catalogue back: " + std::to_string(sinceBack) + " changes delivered");
            down = false;
            sinceBack = 0;
        }
        // The next outage starts again from firstRetry.
        pause = std::chrono::milliseconds(0);
    }
};

// opt_ is declared before outbox_, so it is built first and its fields are ready here.
Catalogue::Catalogue(CatalogueOptions o) : opt_(std::move(o)), outbox_(opt_.datapath, opt_.outboxBytes) {}

Catalogue::~Catalogue() { stop(); }

void Catalogue::start() {
    std::string error;
    // A failed open is only logged: the worker still starts, and recording never waits on the
    // catalogue.
    if (!outbox_.open(error)) logevent(error);
    thread_ = std::thread([this] { run(); });
}

// The flag is set under lock_ so the worker's wait cannot miss it. A second call finds the thread
// no longer joinable and returns.
void Catalogue::stop() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// lock_ is not taken here, so a notify can fall between the worker's check and its wait;
// kLongestWait bounds that delay.
void Catalogue::note(Change c) {
    outbox_.append({std::move(c)});
    wake_.notify_all();
}

// Wakes the worker past retryAt, even when nothing waits.
void Catalogue::poke() {
    {
        std::lock_guard g(lock_);
        poked_ = true;
    }
    wake_.notify_all();
}

void Catalogue::run() {
    setCurrentThreadName("kord-catalogue");
    setCurrentThreadPriority(ThreadPriority::BelowNormal);
    Worker w(*this);
    std::string why;
    w.api = pq(&why);
    if (!w.api) {
        logevent("Catalogue refused: the PostgreSQL client library cannot be loaded (" + why +
                 "); recording goes on");
        return;
    }
    // A string libpq cannot read will never connect: said once, then nothing.
    char* parseError = nullptr;
    // Parsed once up front, because a string that cannot be parsed would fail on every retry.
    if (PQconninfoOption* parsed = w.api->conninfoParse(opt_.connection.c_str(), &parseError)) {
        w.api->conninfoFree(parsed);
    } else {
        logevent("Catalogue refused: the connection string is malformed (" +
                 w.why(parseError ? parseError : "out of memory") + "); recording goes on");
        if (parseError) w.api->freemem(parseError);
        return;
    }
    // The first pass connects at once, preparing the schema even with an empty outbox.
    bool first = true;
    for (;;) {
        {
            std::unique_lock g(lock_);
            for (;;) {
                if (stop_) return;
                const bool due = monoNow() >= w.retryAt;
                // With a connection open and nothing waiting, the worker sleeps. Without a
                // connection, it reconnects once due, even with an empty outbox.
                if (poked_ || first || (due && (outbox_.backlog() > 0 || !w.conn))) break;
                wake_.wait_for(g, kLongestWait);
            }
            poked_ = false;
        }
        first = false;
        // A failed connect has pushed retryAt ahead, so the loop waits before trying again.
        if (!w.conn && !w.connect()) continue;
        w.deliverAll();
    }
}

}  // namespace kord
