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
#include "platform/trash.h"

namespace kord {

enum class DeleteOutcome {
    Deleted,  // audio and descriptor are gone (or were already)
    Busy,     // the converter works on it right now; left alone
    Kept,     // not deleted; `reason` says why
};

// Where the files of a deleted recording went.
struct Removal {
    std::vector<std::string> trashed;  // moved to the trash
    std::vector<std::string> deleted;  // deleted for good
    std::string notTrashed;            // why a file was not moved to the trash
};

// Deletes the recording of row `r` when it is not protected (the data
// folder's list, read again now) and its descriptor, read again now, still
// says it is final or failed: first the audio (only a file inside `folders`),
// then the descriptor (only inside `datapath`), so that no audio file is left
// that no descriptor names; each under the descriptor's lock. The recording
// is claimed against the converter meanwhile. With an available `trash`, each
// file is moved there instead, so the recording can be put back; a file the
// trash cannot take (another file system) is deleted for good. `how` says
// what went where.
DeleteOutcome deleteRecording(const TKORD& r, const std::string& datapath,
                              const std::vector<std::string>& folders, std::string& reason,
                              const Trash* trash = nullptr, Removal* how = nullptr);

// Copies the audio of row `r` to `target` with the recording's own extension
// (see withExtension in platform/paths.h), replacing a file of that name. The copy is made
// beside the target and renamed into place, so a failed copy leaves an
// existing file as it was. Returns the path written, or "" with `error`.
std::string saveCopy(const TKORD& r, const std::string& target, const std::vector<std::string>& folders,
                     std::string& error);

}  // namespace kord
