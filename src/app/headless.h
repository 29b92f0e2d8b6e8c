#pragma once
// Running the engine without any window: start-up, the main thread's message
// loop until SIGTERM or SIGINT, then the orderly shutdown.
namespace kord {

class AlarmTally;
class Engine;

// Blocks SIGTERM, SIGINT and SIGHUP for every thread started afterwards; call
// first thing in main() so the signals reach the main loop only.
void blockTerminationSignals();
// Main thread. Returns the process exit code. `record`: every channel is armed
// once started, as auto-start would. `alarms`, when given, is the engine's
// view, and the service status counts its alarms.
int runHeadless(Engine& engine, const char* programName, bool record = false,
                const AlarmTally* alarms = nullptr);

}  // namespace kord
