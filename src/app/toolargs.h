#pragma once
// The command lines of the tools the recorders hand over to (kord-export,
// kord-catalogue): "--name value" options, the flag that handed over, and
// -h/--help.
#include <map>
#include <string>
#include <vector>

#include "config/config.h"

namespace kord {

// The last part of argv[0]: the name a tool was started by.
std::string programBaseName(const char* argv0);

// Fills `values` ("--name" -> where its value goes) from argv, skipping
// `handover` (the recorder's flag that led here). False with `error` set for
// an unknown option or one without its value; `help` when asked for.
bool takeToolOptions(int argc, char** argv, const char* handover, const std::map<std::string, std::string*>& values,
                     bool& help, std::string& error);

// Whose settings a tool reads: the recorder's that handed over to it
// ("kordasio", "kordwdm"), else both programs', kordasio's first.
std::vector<Edition> editionsFor(const std::string& programName);

}  // namespace kord
