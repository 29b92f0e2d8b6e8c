#pragma once
// A private PostgreSQL server for one test: a cluster made by initdb in a
// temporary folder, reached only through a Unix socket there (no TCP), with
// one password-protected user. Run as an unprivileged user when the test
// runs as root (initdb refuses root). Stopped (fast shutdown, then killed)
// and its folder removed with the object.
#include <memory>
#include <string>

#include "process.h"
#include "testsupport.h"

namespace kord::test {

class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The folder of the newest installed server's programs; "" when none is.
    static std::string binDir();
    bool ready() const { return ready_; }
    // Why it is not ready (the server's log, or what was missing).
    const std::string& failure() const { return failure_; }

    static constexpr const char* kUser = "kord";
    static constexpr const char* kPassword = "s3cret-Pw";
    // A connection string for the user and `password`, to database `db`.
    std::string connection(const std::string& db = "postgres", const std::string& password = kPassword) const;
    std::string socketDir() const { return dir_.path(); }

    void stop();
    bool start();

    // Runs SQL through psql as the user; the output rows ("|" between
    // fields), or "ERROR..." with psql's message when it fails.
    std::string sql(const std::string& statement, const std::string& db = "postgres") const;

private:
    TempDir dir_;
    std::string bin_;
    std::unique_ptr<Process> proc_;
    bool ready_ = false;
    std::string failure_;
};

}  // namespace kord::test
