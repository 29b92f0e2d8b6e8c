/*
 * Maps each alarm kind to the fixed name that logs, the command's environment and the webhook use.
 */
#include "alarms/alarmevent.h"

namespace kord {

const char* alarmKindName(AlarmKind k) {
    switch (k) {
        case AlarmKind::Silence: return "silence";
        case AlarmKind::Clipping: return "clipping";
        case AlarmKind::NotWriting: return "not-writing";
        case AlarmKind::CardUnavailable: return "card-unavailable";
        case AlarmKind::DiskSpace: return "disk-space";
        case AlarmKind::ConversionFailed: return "conversion-failed";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

}  // namespace kord
