#pragma once
// Running the recorder with its windows on the user's desktop.
#include <string>

namespace kord {

class CaptureModule;
class PostProcessing;

// Main thread; call with SIGTERM, SIGINT and SIGHUP blocked (see
// blockTerminationSignals). Keeps one instance per user: a second start
// brings the running instance's window to the front and returns 0 (1 when
// the running instance does not answer). Otherwise creates the main window,
// whose creation runs the engine's start-up, then the other windows once in
// their fixed order, and runs the event loop until the main window has shut
// down (closed by the user, or by one of those signals, which stand for the
// session ending and close without asking for the password). Returns the exit
// code.
// `record`: every channel is armed once started, as Start All Channels does.
// The status socket and the metrics (at `metricsListen`, or the settings'
// address when that is empty) are served once started, until the shutdown.
int runWindowed(CaptureModule& cards, PostProcessing& post, int argc, char** argv, const char* programName,
                bool record, const std::string& metricsListen = {});

}  // namespace kord
