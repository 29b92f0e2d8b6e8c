#pragma once
// A private PostgreSQL server for one test (or a benchmark): a cluster made
// with initdb in a temporary folder, reached only through a Unix socket in
// that folder (no TCP port: listen_addresses is empty), its superuser "kord"
// with a password (scram-sha-256, so wrong credentials are refused as on a
// real server). The tests run as root, which PostgreSQL refuses: the cluster
// belongs to the unprivileged user "nobody", and the server runs as it.
// Stopped, and its folder removed, with the object.
#include <string>

namespace kord::test {

class PgServer {
public:
    PgServer() = default;
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // The folder of the newest installed server's programs
    // (/usr/lib/postgresql/<major>/bin); "" when none is.
    static std::string binDir();
    // Makes the cluster (first time only) and starts the server; false with
    // the reason in error() when it cannot. `fast` turns off fsync and full
    // page writes: for bulk loads that need no durability.
    bool start(bool fast = true);
    // Stops the server (the cluster stays, start() starts it again).
    void stop();
    bool running() const { return running_; }

    // A libpq connection string for database "postgres" as "kord".
    std::string conninfo() const;
    // The same with another password (for refusals).
    std::string conninfoWithPassword(const std::string& password) const;
    const std::string& password() const { return password_; }
    // The folder holding the socket (the "host" of the string).
    const std::string& socketDir() const { return dir_; }
    const std::string& error() const { return error_; }
    // Runs SQL through psql as the superuser; true when it succeeded
    // (ON_ERROR_STOP), its output in `out`.
    bool psql(const std::string& sql, std::string* out = nullptr) const;

private:
    std::string bin(const char* tool) const;

    std::string dir_, binDir_, error_;
    std::string password_ = "kord-test-pw-7f3a";
    bool made_ = false, running_ = false;
};

}  // namespace kord::test
