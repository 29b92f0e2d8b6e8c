/*
 * Runs a throwaway PostgreSQL cluster with the newest installed server programs. start() runs
 * initdb once in a fresh /tmp folder and then starts the server through pg_ctl; stop() stops it
 * with pg_ctl, and the destructor stops it and deletes the folder. When the process is root, the
 * folder, the password file and every initdb and pg_ctl call belong to kUser. made_ lets a later
 * start() skip initdb, and running_ makes start() and stop() return at once when there is nothing
 * to do.
 */
#include "pgserver.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "process.h"

namespace kord::test {

namespace {

constexpr const char* kUser = "nobody";

}  // namespace

// atoi turns a non-numeric name into 0, which never beats bestMajor, so with 14 and 16 installed,
// 16 wins. A missing parent folder sets ec and gives "".
std::string PgServer::binDir() {
    std::error_code ec;
    std::string best;
    int bestMajor = 0;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const int major = std::atoi(e.path().filename().c_str());
        if (major > bestMajor && std::filesystem::exists(e.path() / "bin" / "initdb")) {
            bestMajor = major;
            best = (e.path() / "bin").string();
        }
    }
    return best;
}

namespace {

// Runs argv as `kUser` when this process is root, else as itself.
int runAs(std::vector<std::string> argv, std::string* out = nullptr) {
    if (geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", kUser, "--"});
    return run(argv, out);
}

}  // namespace

PgServer::~PgServer() {
    stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PgServer::bin(const char* tool) const { return binDir_ + "/" + tool; }

bool PgServer::start(bool fast) {
    if (running_) return true;
    if (!made_) {
        binDir_ = binDir();
        if (binDir_.empty()) {
            error_ = "no PostgreSQL server installed (/usr/lib/postgresql/*/bin/initdb)";
            return false;
        }
        char tmpl[] = "/tmp/kordpg-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error_ = "cannot make a temporary folder";
            return false;
        }
        dir_ = tmpl;
        // initdb runs as kUser and must write into the folder, so the folder is handed over first.
        if (geteuid() == 0) {
            const passwd* pw = getpwnam(kUser);
            if (!pw || chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                error_ = std::string("cannot give the folder to ") + kUser;
                return false;
            }
        }
        const std::string pwfile = dir_ + "/pw";
        // initdb reads the superuser's password from this file, which is removed once the cluster
        // exists.
        std::ofstream(pwfile) << password_ << "\n";
        if (geteuid() == 0) {
            const passwd* pw = getpwnam(kUser);
            if (chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
        }
        std::string out;
        if (runAs({bin("initdb"), "-D", dir_ + "/data", "-U", "kord", "--pwfile=" + pwfile, "-A", "scram-sha-256",
                   "-E", "UTF8", "--locale=C", "--no-sync"},
                  &out) != 0) {
            error_ = "initdb failed: " + out;
            return false;
        }
        std::filesystem::remove(pwfile);
        made_ = true;
    }
    // The socket goes in the cluster's folder and TCP is off, so port 5432 only names the socket
    // file there.
    std::string options = "-k " + dir_ + " -c listen_addresses='' -p 5432";
    if (fast) options += " -c fsync=off -c full_page_writes=off -c synchronous_commit=off";
    std::string out;
    // -w makes pg_ctl wait up to 60 s until the server accepts connections; on failure the server
    // log is appended to the error.
    if (runAs({bin("pg_ctl"), "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-o", options, "-w", "-t", "60",
               "start"},
              &out) != 0) {
        error_ = "the server did not start: " + out;
        std::ifstream log(dir_ + "/server.log");
        error_ += std::string(std::istreambuf_iterator<char>(log), {});
        return false;
    }
    running_ = true;
    return true;
}

void PgServer::stop() {
    if (!running_) return;
    // Fast mode rolls back open sessions instead of waiting for clients to leave.
    runAs({bin("pg_ctl"), "-D", dir_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"});
    running_ = false;
}

std::string PgServer::conninfo() const { return conninfoWithPassword(password_); }

std::string PgServer::conninfoWithPassword(const std::string& password) const {
    return "host=" + dir_ + " port=5432 dbname=postgres user=kord password=" + password;
}

bool PgServer::psql(const std::string& sql, std::string* out) const {
    return run({bin("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo(), "-c", sql}, out) ==
           0;
}

}  // namespace kord::test
