#pragma once
// Where a recorder answers `--status`: the same path for the recorder and for
// the client that asks it, computed from the program and its data folder
// alone, so that the client needs neither the settings nor any file of its
// own.
#include <string>

namespace kord {

// "<datapath>/kord-<program>.sock" when that fits a socket address (at most
// 107 bytes); else "$XDG_RUNTIME_DIR/kord-<program>-<hash>.sock", the hash
// (16 hexadecimal digits) naming the data folder, so recorders on different
// data folders keep apart there. "" with the reason in `why` when neither
// fits or $XDG_RUNTIME_DIR is not set to an absolute path.
std::string statusSocketPath(const std::string& program, const std::string& datapath, std::string& why);

}  // namespace kord
