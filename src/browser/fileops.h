#pragma once
// What the browser does to recordings on disk: delete finished ones, and copy
// one under a name the user chose. Paths come from descriptors, which are
// read back from disk and not trusted: only files inside the recording
// folders are deleted or copied.
//
// Threads: any (deletion runs on the browser's worker, a copy on the main
// thread).
#include <string>
#include <vector>

#include "browser/record.h"

namespace kord {

enum class DeleteOutcome {
    Deleted,  // audio and descriptor are gone (or were already)
    Busy,     // the converter works on it right now; left alone
    Kept,     // not deleted; `reason` says why
};

// Deletes the recording of row `r` when its descriptor, read again now, still
// says it is final or failed: first the audio (only a file inside `folders`),
// then the descriptor, so that no audio file is left that no descriptor
// names; each under the descriptor's lock. The recording is claimed against
// the converter meanwhile.
DeleteOutcome deleteRecording(const TKORD& r, const std::string& datapath,
                              const std::vector<std::string>& folders, std::string& reason);

// Copies the audio of row `r` to `target` with the recording's own extension
// (see withExtension in platform/paths.h), replacing a file of that name. The copy is made
// beside the target and renamed into place, so a failed copy leaves an
// existing file as it was. Returns the path written, or "" with `error`.
std::string saveCopy(const TKORD& r, const std::string& target, const std::vector<std::string>& folders,
                     std::string& error);

}  // namespace kord
