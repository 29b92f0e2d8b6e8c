#pragma once
// One run of the alarm command: started without a shell, in a process group
// of its own (so whatever it starts can be killed with it), reading nothing
// (stdin is /dev/null) and writing nowhere the recorder's own output goes
// (stdout and stderr are /dev/null), and never allowed to run longer than a
// limit.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kord {

struct CommandOutcome {
    enum Kind {
        Exited,      // `code` is its exit status
        Signalled,   // `code` is the signal that ended it
        TimedOut,    // killed at the limit
        NotStarted,  // `error` is the errno of the failed start
        Stopped,     // killed because the caller stopped waiting
    };
    Kind kind = Exited;
    int code = 0;
    int error = 0;
};

// Runs argv (argv[0] searched in PATH like a shell would) with the process's
// environment plus `env` ("NAME=value" entries, replacing those of the same
// name), and waits for its end: at most `limit`, after which its whole process
// group is killed. `sleepOrStop(d)` is called between checks; it sleeps up to
// d and returns true when the caller wants to stop, which kills the group at
// once.
CommandOutcome runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::milliseconds limit,
                          const std::function<bool(std::chrono::milliseconds)>& sleepOrStop);

}  // namespace kord
