#pragma once
// The daily log files: "YYYY-MM-DD.log" in the log folder, one line per text line.
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace kord {

// logpath + "/" + the date of `when` as YYYY-MM-DD + ".log".
std::string dailyLogPath(const std::string& logpath, TDateTime when);

// Appends `lines` to the daily file of the date of `when` (created when missing).
// The file is replaced as a whole by rename, so a crash keeps the old lines.
// Throws std::runtime_error with the system's text on failure.
void saveDailyLog(const std::string& logpath, const std::vector<std::string>& lines, TDateTime when);

// Saves the status log at shutdown: on failure the notice "Could not save log
// file" with the error's text goes to the user interface, and shutdown goes on.
void storeStatusLog(const std::string& logpath);

}  // namespace kord
