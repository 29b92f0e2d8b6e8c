/*
 * Starts children with posix_spawnp and reaps them with waitpid. running() is the only place that
 * reaps, keeping the status for wait(); the destructor kills and reaps a child not yet reaped.
 * run() pairs a Process with a temporary file to capture its output, and waitUntil() is a plain
 * polling loop.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kord::test {

namespace {
// Keeps each inherited entry whose key `extra` does not set, then appends `extra`, so given values
// replace inherited ones instead of duplicating them.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        std::string key = s.substr(0, s.find('='));
        if (!extra.count(key)) env.push_back(s);
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// The pointers point into the strings of `v`, which must outlive the result; the final null ends
// the list as exec requires.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (auto& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}
}  // namespace

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env,
                 const std::string& logFile) {
    auto envs = environmentWith(env);
    auto argp = pointers(argv);
    auto envp = pointers(envs);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!logFile.empty()) {
        // Descriptor 1 opens the log for appending and 2 is duplicated from it, so both streams go
        // to one file.
        posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Children start with no blocked signals, whatever the test runner blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int r = posix_spawnp(&pid, argp[0], &fa, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (r != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(r));
    pid_ = pid;
}

Process::~Process() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Process::running() {
    if (reaped_) return false;
    int st;
    // WNOHANG returns 0 while the child runs; once the pid comes back, the status is kept and
    // later calls skip waitpid.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = st;
        return false;
    }
    return true;
}

void Process::signal(int sig) {
    if (!reaped_) kill(pid_, sig);
}

int Process::wait(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // A child killed by SIGTERM (15) gives 128 + 15 = 143.
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

int run(const std::vector<std::string>& argv, std::string* out,
        const std::map<std::string, std::string>& env) {
    // The pid and a steady-clock count make each file name distinct. The Process is destroyed
    // before the file is read, so a child still running after 60 s is killed and reaped first;
    // stderr is captured too.
    std::string cmdOut = "/tmp/kordtest-run-" + std::to_string(getpid()) + "-" +
                         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    int code;
    {
        Process p(argv, env, cmdOut);
        code = p.wait(std::chrono::seconds(60));
    }
    if (out) {
        FILE* f = fopen(cmdOut.c_str(), "r");
        out->clear();
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
            fclose(f);
        }
    }
    unlink(cmdOut.c_str());
    return code;
}

bool waitUntil(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace kord::test
