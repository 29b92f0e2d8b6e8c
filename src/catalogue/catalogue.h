#pragma once
// The fleet's catalogue: this recorder's recordings reported to a shared
// PostgreSQL database, without ever letting the database slow or endanger
// recording. Every change goes first into the outbox (outbox.h) on the
// calling thread, appended and synced; a worker thread of its own connects,
// creates or upgrades the tables (schema.h) and delivers the changes in
// order, in batches of one transaction each. Each row is keyed by recorder
// and recording and remembers the number of the last change applied to it,
// so a change delivered twice or late changes nothing.
//
// A server that is down, slow, refusing or drops the connection mid-batch
// costs one log line when it goes ("Catalogue unavailable: <reason>") and one
// when it is back ("Catalogue back: N changes delivered"); between them the
// worker retries with a growing pause. A malformed connection string, a
// server too old or tables newer than this program: one clear line, nothing
// delivered, the outbox keeps what comes. No message holds the password.
//
// Threads: note() and backlog() on any thread; the rest on the owner's.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/change.h"
#include "catalogue/outbox.h"

namespace kord {

struct CatalogueOptions {
    std::string connection;  // a libpq connection string or postgresql:// address
    std::string recorder;    // this recorder's name in the fleet
    std::string datapath;    // the data folder: the outbox lives there
    // The folders audio files may lie in: a file elsewhere is not read for its hash.
    std::vector<std::string> folders;
    uint64_t outboxBytes = uint64_t{64} << 20;
    size_t batch = 500;
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds maxRetry{60000};
    int connectTimeoutSeconds = 10;
};

// The name the worker gives its connections (pg_stat_activity.application_name).
constexpr const char* kCatalogueApplication = "kord-catalogue";

class Catalogue {
public:
    explicit Catalogue(CatalogueOptions o);
    ~Catalogue();  // stops the worker; the outbox keeps what is undelivered
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // Opens the outbox and starts the worker. A damaged outbox is cut back
    // to what is whole (logged); one that cannot be opened is logged and the
    // changes noted are dropped (recording goes on).
    void start();
    void stop();

    // Any thread: notes a change. Returns once it is in the outbox (or was
    // dropped); never waits for the server.
    void note(Change c);
    // Try the server now, whatever the pause between tries.
    void poke();

    size_t backlog() const { return outbox_.backlog(); }
    uint64_t deliveredUpTo() const { return outbox_.deliveredUpTo(); }
    uint64_t lastSeq() const { return outbox_.lastSeq(); }

    // For tests: runs on the worker after each change of a batch is sent,
    // before the batch commits (`index` counts from 0).
    std::function<void(size_t index)> afterChangeSent;

private:
    void run();
    struct Worker;

    const CatalogueOptions opt_;
    Outbox outbox_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool poked_ = false;
    std::thread thread_;
};

}  // namespace kord
