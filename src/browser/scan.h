#pragma once
// The browser's scan: walks the data folder for descriptors (".kord", exactly
// so; ".KORD" is not one), reads each, and keeps the rows that pass the
// filters. The audio itself is never read; only whether it is still there is
// looked at. A descriptor that cannot be read or trusted is skipped, counted
// and named in the result, and the walk goes on.
//
// Threads: any (the browser runs it on its worker). Nothing shared is touched
// but the abort flag and the event log.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "browser/record.h"

namespace kord {

struct ScanFilter {
    bool text = false;
    std::string filterstring;  // with `text`: rows whose channel name contains it, any case
    bool date = false;
    TDateTime filterstart = 0, filterstop = 0;  // with `date`: rows overlapping these days
};

// Whether a row passes the filters. An empty text with the text filter on
// is contained in every name: every row passes it.
bool matchesFilter(const TKORD& r, const ScanFilter& f);

struct ScanResult {
    std::vector<TKORD> records;  // the rows that pass the filters
    long totalcount = 0;         // descriptors read, before filtering
    struct Skipped {
        std::string path, reason;
    };
    std::vector<Skipped> skipped;  // descriptors that could not be used
    bool aborted = false;
};

// `progress` (optional) is told the number of descriptors seen so far, now
// and then. `abort` ends the walk at the next entry.
ScanResult scanDescriptors(const std::string& datapath, const ScanFilter& filter,
                           const std::atomic<bool>& abort,
                           const std::function<void(long seen)>& progress = {});

}  // namespace kord
