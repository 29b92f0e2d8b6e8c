#pragma once
// The catalogue tests' view of a private PostgreSQL server (pgserver.h): it
// starts when made, names any database and password in its connection
// strings, and answers SQL with psql's rows. Stopped, and its folder
// removed, with the object.
#include <string>

#include "pgserver.h"

namespace kord::test {

class PostgresServer {
public:
    PostgresServer() { start(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The folder of the newest installed server's programs; "" when none is.
    static std::string binDir() { return PgServer::binDir(); }
    bool ready() const { return server_.running(); }
    // Why it is not ready (the server's log, or what was missing).
    const std::string& failure() const { return server_.error(); }

    // A connection string for the server's user and `password` (its own when
    // empty), to database `db`.
    std::string connection(const std::string& db = "postgres", const std::string& password = {}) const;
    std::string socketDir() const { return server_.socketDir(); }

    void stop() { server_.stop(); }
    bool start() { return server_.start(); }

    // Runs SQL through psql as the user; the output rows ("|" between
    // fields), or "ERROR..." with psql's message when it fails.
    std::string sql(const std::string& statement, const std::string& db = "postgres") const;

private:
    PgServer server_;
};

}  // namespace kord::test
