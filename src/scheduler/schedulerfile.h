#pragma once
// The scheduler file ("scheduler.xml", or "schedulerds.xml" for the second
// edition) in the settings folder:
//
//   <Scheduler Version="3">
//     <Scheduler Enabled="1" Count="2"/>
//     <Schedule0 Channel="0" ChannelId="1" Start="22:00:00" Stop="06:00:00"/>
//     ...
//
// A schedule belongs to a channel row by the row's identity (`ChannelId`, the
// row's `Id` in the settings); `Channel`, the row's place when the file was
// written, is what files without identities go by.
//
// Times are written as 24-hour "HH:MM:SS"; a file whose times are in a
// regional long time format ("10:00:00 PM") still loads.
#include <cstdint>
#include <string>
#include <vector>

#include "scheduler/scheduler.h"

namespace kord {

// The edition's file name.
std::string schedulerFileName();

struct SchedulerFileContents {
    bool enabled = false;
    bool found = false;  // false: there was no file
};

// Appends the file's schedules to `sc` (addscheduleex) and rebuilds its
// events; enabling is left to the caller. A missing file is no schedules. A
// schedule whose channel or times cannot be read is skipped with a log line
// naming it; the others load. A file that is not a scheduler document raises
// std::runtime_error naming the file, after setting it aside as
// "<name>.bad" so that the next save does not destroy what it held.
// `ids` holds the identity of each channel row in use, by place: a schedule
// with an identity goes to the row that has it now, and one whose row is gone
// is skipped with a log line. Without `ids` (or for a schedule without an
// identity) the place in the file is taken.
SchedulerFileContents loadSchedulerFile(const std::string& folder, TScheduler& sc,
                                        const std::vector<int32_t>& ids = {});

// Writes the file whole (replaced by rename): a crash leaves the old file or
// the new one. Throws std::system_error naming the path.
void saveSchedulerFile(const std::string& folder, const TScheduler& sc, const std::vector<int32_t>& ids = {});

}  // namespace kord
