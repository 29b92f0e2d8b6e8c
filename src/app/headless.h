#pragma once
// Running the engine without any window: start-up, the main thread's message
// loop until SIGTERM or SIGINT, then the orderly shutdown.
#include <string>

namespace kord {

class Engine;
class Monitor;

// Blocks SIGTERM, SIGINT and SIGHUP for every thread started afterwards; call
// first thing in main() so the signals reach the main loop only.
void blockTerminationSignals();
// Main thread. Returns the process exit code. `record`: every channel is armed
// once started, as auto-start would. `monitor`, when given,
// serves the status socket and the metrics once started (at
// `metricsListen`, or the settings' address when that is empty), and stops
// before the shutdown.
int runHeadless(Engine& engine, const char* programName, bool record = false,
                Monitor* monitor = nullptr,
                const std::string& metricsListen = {});

}  // namespace kord
