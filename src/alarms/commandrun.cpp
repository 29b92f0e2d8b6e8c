#include "alarms/commandrun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace kord {

namespace {

// How often a running command is looked at: short beside any useful limit,
// long enough to cost nothing while it runs.
constexpr std::chrono::milliseconds kPoll{20};

std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(extra.begin(), extra.end(),
                                          [&](const std::string& x) { return name(x) == name(entry); });
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Kills the child's process group and reaps the child.
void killGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

CommandOutcome runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds limit,
                          const std::function<bool(std::chrono::milliseconds)>& sleepOrStop) {
    CommandOutcome out;
    if (argv.empty()) {
        out.kind = CommandOutcome::NotStarted;
        out.error = ENOENT;
        return out;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = childEnvironment(env);
    std::vector<char*> argp = pointers(args), envp = pointers(envs);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // Descriptors the recorder holds open without close-on-exec (a
    // recording, a socket) are none of the command's business.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: a shell script's children die with it at the
    // limit. Signals the recorder blocks or ignores are the defaults again.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argp[0], &files, &attr, argp.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
        out.kind = CommandOutcome::NotStarted;
        out.error = rc;
        return out;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFSIGNALED(status)) {
                out.kind = CommandOutcome::Signalled;
                out.code = WTERMSIG(status);
            } else {
                out.kind = CommandOutcome::Exited;
                out.code = WEXITSTATUS(status);
            }
            return out;
        }
        if (r < 0 && errno != EINTR) return out;  // reaped elsewhere: nothing to tell
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            killGroup(pid);
            out.kind = CommandOutcome::TimedOut;
            return out;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (sleepOrStop(std::min(kPoll, left + std::chrono::milliseconds(1)))) {
            killGroup(pid);
            out.kind = CommandOutcome::Stopped;
            return out;
        }
    }
}

}  // namespace kord
