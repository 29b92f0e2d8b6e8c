#include "postgresserver.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kord::test {

namespace {

// Root may not run the server: it runs as "nobody", with its own rights only.
std::vector<std::string> asServerUser(std::vector<std::string> argv) {
    if (::geteuid() != 0) return argv;
    std::vector<std::string> out{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string PostgresServer::binDir() {
    std::string best;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string bin = e.path().string() + "/bin";
        if (::access((bin + "/initdb").c_str(), X_OK) != 0) continue;
        const std::string name = e.path().filename().string();
        if (name.empty() || name.size() > 6 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (best.empty() || std::stoi(name) > std::stoi(std::filesystem::path(best).parent_path().filename()))
            best = bin;
    }
    return best;
}

PostgresServer::PostgresServer() : bin_(binDir()) {
    if (bin_.empty()) {
        failure_ = "no PostgreSQL server is installed";
        return;
    }
    const std::string& d = dir_.path();
    writeText(d + "/pw", std::string(kPassword) + "\n");
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("nobody");
        if (!pw || ::chown(d.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
            ::chown((d + "/pw").c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            failure_ = "the folder cannot be given to user nobody";
            return;
        }
    }
    std::string out;
    if (run(asServerUser({bin_ + "/initdb", "-D", d + "/data", "-U", kUser, "--auth=scram-sha-256",
                          "--pwfile=" + d + "/pw", "-E", "UTF8", "--no-sync", "--no-instructions"}),
            &out) != 0) {
        failure_ = "initdb failed: " + out;
        return;
    }
    start();
}

PostgresServer::~PostgresServer() { stop(); }

bool PostgresServer::start() {
    const std::string& d = dir_.path();
    proc_ = std::make_unique<Process>(
        asServerUser({bin_ + "/postgres", "-D", d + "/data", "-k", d, "-c", "listen_addresses=", "-c",
                      "fsync=off", "-c", "max_connections=30"}),
        std::map<std::string, std::string>{}, d + "/server.log");
    ready_ = waitUntil(
                 [&] {
                     if (!proc_->running()) return true;
                     return run({bin_ + "/pg_isready", "-q", "-h", d}) == 0;
                 },
                 std::chrono::seconds(30)) &&
             proc_->running();
    if (!ready_) failure_ = "the server did not start: " + readAll(d + "/server.log");
    return ready_;
}

void PostgresServer::stop() {
    if (proc_ && proc_->running()) {
        proc_->signal(SIGINT);  // fast shutdown: clients are cut off, the data kept
        if (proc_->wait(std::chrono::seconds(15)) < 0) {
            proc_->signal(SIGKILL);
            proc_->wait(std::chrono::seconds(5));
        }
    }
    proc_.reset();
    ready_ = false;
}

std::string PostgresServer::connection(const std::string& db, const std::string& password) const {
    return "host=" + dir_.path() + " user=" + kUser + " password=" + password + " dbname=" + db;
}

std::string PostgresServer::sql(const std::string& statement, const std::string& db) const {
    std::string out;
    const int rc = run({bin_ + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", connection(db),
                        "-c", statement},
                       &out);
    if (rc != 0) return "ERROR " + out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace kord::test
