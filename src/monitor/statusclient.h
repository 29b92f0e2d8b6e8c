#pragma once
// The client side of `--status`: asks the recorder that runs on a data folder
// for its state and prints it as JSON.
#include <iosfwd>
#include <string>

namespace kord {

// Exit code of `--status` when no recorder runs on the data folder.
constexpr int kNoRecorderRuns = 3;

// Prints the status of the recorder `program` running on `datapath` to `out`
// (indented JSON) and returns 0. When none runs there, says so on `err` and
// returns kNoRecorderRuns; any other failure (no permission, no answer, an
// answer cut short) is said on `err` with exit code 1. Creates no file.
// `sibling` names the other program that may run on the same data folder
// instead (only one of them runs there at a time): when it is the one that
// runs, the message says so rather than that none does.
int printStatus(const std::string& program, const std::string& datapath, std::ostream& out, std::ostream& err,
                const std::string& sibling = {});

}  // namespace kord
