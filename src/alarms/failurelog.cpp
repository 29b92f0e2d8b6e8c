/*
 * Logs a listener's failure only when its cause changes, and its first success after a failure.
 */
#include "alarms/failurelog.h"

#include "core/eventlog.h"

namespace kord {

void FailureLog::failed(const std::string& cause, const std::string& line) {
    // A repeated cause stays silent, so the same failure gives one line however often it recurs.
    if (cause == cause_) return;
    cause_ = cause;
    logevent(line);
}

void FailureLog::worked(const std::string& line) {
    if (cause_.empty()) return;
    cause_.clear();
    logevent(line);
}

}  // namespace kord
