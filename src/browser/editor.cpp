/*
 * Builds an argument list from the editor command and starts it with posix_spawnp, which searches
 * PATH for the program and passes the current environment without any shell.
 */
#include "browser/editor.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/commandwords.h"

extern char** environ;

namespace kord {

std::vector<std::string> editorArguments(const std::string& command, const std::string& path) {
    std::vector<std::string> words = commandWords(command);
    if (words.empty()) return {};
    bool placed = false;
    // Starts at 1, so only words after the program can take the path, and each "%f" does: "ed %f
    // %f" gets it twice.
    for (size_t i = 1; i < words.size(); ++i)
        if (words[i] == "%f") {
            words[i] = path;
            placed = true;
        }
    if (!placed) words.push_back(path);
    return words;
}

std::string launchEditor(const std::string& command, const std::string& path) {
    std::vector<std::string> args = editorArguments(command, path);
    if (args.empty()) return "No editor command is set";
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return "Can not start " + args[0] + ": " + std::strerror(rc);
    // Waits for the child on its own thread so the ended editor does not stay a zombie; an
    // interrupted wait is retried.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return "";
}

}  // namespace kord
