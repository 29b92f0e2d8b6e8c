#pragma once
// Export of a stretch of time: one channel's recordings between two local
// times written into one file, whatever formats and splits they have, frame
// for frame (see timeline.h); what nobody recorded becomes silence and is
// named. Descriptors are read from the data folder as the browser reads
// them, and only audio inside the recording folders is read.
//
// Threads: any; one export per call.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "export/timeline.h"
#include "platform/datetime.h"

namespace kord {

struct ExportRequest {
    std::string channel;  // exactly as the recordings name it
    TDateTime from = 0, to = 0;  // local time, `to` excluded
    std::string output;   // its extension chooses the format
    std::string datapath;  // the data folder (descriptors)
    std::vector<std::string> folders;  // the recording folders
    opt mp3;                // the MP3, FLAC and Opus options (the settings')
    flacopusopt flacopus;
};

struct ExportOutcome {
    enum class Kind {
        Written,          // the file holds the stretch
        NothingRecorded,  // the channel has no recording in the stretch: no file
        Refused,          // the request itself cannot be done (`error`): no file
        Failed,           // a recording or the output failed (`error`): no file
        Cancelled,        // `abort` was set before the file was whole: no file
    };
    Kind kind = Kind::Failed;
    std::string error;
    int rate = 0;
    TimelineResult timeline;
};

// A position of the timeline at `rate` as "YYYY-MM-DD HH:MM:SS.mmm".
std::string positionText(int64_t frame, int rate);

// `progress` gets the share done, 0..1.
ExportOutcome exportRange(const ExportRequest& request, const std::function<void(double)>& progress = {},
                          const std::atomic<bool>* abort = nullptr);

}  // namespace kord
