#pragma once
// The status snapshot as Prometheus metrics (text exposition format 0.0.4),
// what GET /metrics answers: per channel whether it is armed and recording,
// its peak and the audio it has written; per card whether it is there and the
// periods it lost; the active alarms, the folders' free space and the time until they are
// full,
// and the conversion queue.
#include <string>

#include "monitor/snapshot.h"

namespace kord {

// Any thread. Every family has its HELP and TYPE lines, also when it has no
// samples. Label values are escaped, and bytes that are not valid UTF-8 are
// replaced with U+FFFD, which Prometheus requires of them.
std::string metricsText(const StatusSnapshot& s);

}  // namespace kord
