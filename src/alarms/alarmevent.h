#pragma once
// What one alarm says when it is raised or cleared: the same record goes to
// the event log, the channel panels and the tray, the alarm command's
// environment and the webhook's JSON body.
#include <cstdint>
#include <string>

namespace kord {

enum class AlarmKind { Silence, Clipping, NotWriting, CardUnavailable, DiskSpace, ConversionFailed };

// "silence", "clipping", "not-writing", "card-unavailable", "disk-space",
// "conversion-failed": the names logs, commands and monitoring systems see.
const char* alarmKindName(AlarmKind k);

struct AlarmEvent {
    AlarmKind kind = AlarmKind::Silence;
    bool raised = true;   // false: cleared
    std::string subject;  // a channel's name, a card's name or a folder
    std::string text;     // what is wrong, for people ("" when cleared)
    int64_t seconds = 0;  // cleared: how long it was raised
    int64_t time = 0;     // when it happened, Unix seconds
};

}  // namespace kord
