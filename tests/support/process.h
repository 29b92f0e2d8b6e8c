#pragma once
// Child processes for end-to-end tests: started with extra environment,
// signalled, and always reaped (a test never leaves a server running).
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kord::test {

class Process {
public:
    // Starts argv[0] (searched in PATH) with the current environment plus
    // `env`; stdout and stderr go to `logFile` when given.
    Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
            const std::string& logFile = {});
    ~Process();  // SIGKILL and reap when still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool running();
    void signal(int sig);
    // Waits for the exit; returns the exit code, or -1 on timeout (still running)
    // and 128 + signal when killed by one.
    int wait(std::chrono::milliseconds timeout);
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
};

// Runs a command to its end and returns its exit code (stdout into `out`).
int run(const std::vector<std::string>& argv, std::string* out = nullptr,
        const std::map<std::string, std::string>& env = {});

// Polls `check` every 50 ms until it is true or the timeout passes.
bool waitUntil(const std::function<bool()>& check, std::chrono::milliseconds timeout);

}  // namespace kord::test
