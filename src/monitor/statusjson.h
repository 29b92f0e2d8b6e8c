#pragma once
// The status snapshot as JSON, what `--status` prints: the cards, the
// channels, the recording folders, the conversion queue and the active
// alarms, with names as the user gave them.
#include <cstdint>
#include <string>

#include "monitor/snapshot.h"

namespace kord {

// Any thread. Text that is not valid UTF-8 (a name from an old settings file)
// is written with U+FFFD in place of the bad bytes, never refused.
std::string statusJson(const StatusSnapshot& s);
// What the recorder answers before its first snapshot is published: who it
// is, and that it is still starting.
std::string startingJson(const std::string& program, int64_t pid, int64_t time);

}  // namespace kord
