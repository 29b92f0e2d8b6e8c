#pragma once
// The browser benches' data folder: `count` descriptors filed by day (100 a
// day from 1 January 2025), eight channel names (two of them microphones),
// every state and both formats, a tenth of them naming audio that is gone.
// Written as the recorder writes them, without its per-file flush, which
// would only make the set-up slow.
#include <string>

#include "platform/datetime.h"

namespace kord::bench {

struct DataFolder {
    std::string root, data, recordings;
    TDateTime first = 0;  // the first recording's start
};

// A fresh folder under /tmp with the lock folder set; removed by removeDataFolder().
DataFolder writeDataFolder(long count);
void removeDataFolder(const DataFolder& f);

}  // namespace kord::bench
