#pragma once
// How a listener of alarms (the command, the webhook) reports its own
// trouble: a failure is logged when its cause is new, not on every alarm,
// so a command that is missing or a server that is down gives one line, not
// one per alarm for months; and the first success after a failure is logged,
// so the last line about the listener tells its state.
// One worker thread uses it; it takes no lock.
#include <string>

namespace kord {

class FailureLog {
public:
    // Logs `line` unless the last outcome was a failure of the same `cause`.
    void failed(const std::string& cause, const std::string& line);
    // Logs `line` (that it works again) when the last outcome was a failure.
    void worked(const std::string& line);

private:
    std::string cause_;  // of the last failure; "" after a success
};

}  // namespace kord
