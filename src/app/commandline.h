#pragma once
// The recorder's command line: what the options ask for, and the help text.
#include <string>
#include <vector>

namespace kord {

struct CommandLine {
    bool headless = false;
    bool record = false;         // arm every channel once started
    bool listCards = false;      // list the cards and their inputs, then end
    bool checkSettings = false;  // read the settings, say what is wrong, then end
    bool version = false;
    bool help = false;
    bool status = false;  // print the running recorder's state, then end
    std::string dataDir;  // replaces $XDG_DATA_HOME when set
    // Where the metrics are served ("ADDR:PORT"); the settings' address when
    // empty.
    std::string metricsListen;
    // Recordings (their audio or descriptor files) to mark protected, or to
    // unmark, before ending.
    std::vector<std::string> protect;
    std::vector<std::string> unprotect;
    std::string error;  // not empty: the command line is wrong (exit code 2)
};

CommandLine parseCommandLine(int argc, char** argv);
// The text of --help for `program` (options, files and folders, signals,
// environment, exit codes).
std::string helpText(const std::string& program);

}  // namespace kord
