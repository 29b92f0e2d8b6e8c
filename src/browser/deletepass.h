#pragma once
// One press of Delete in the recordings browser. The Delete asks nothing, so
// a slip of the key must not cost a recording for good: where the desktop
// keeps a trash, the recordings (audio and descriptor) go there and can be put
// back from the file manager; elsewhere they are deleted as before, and the
// log says once why they could not go to the trash. Either way the log says
// what went: a line per recording, or for a large selection one line that
// sums it up.
//
// Threads: one pass on one thread (the browser's worker).
#include <set>
#include <string>
#include <vector>

#include "browser/fileops.h"
#include "platform/trash.h"

namespace kord {

class DeletePass {
public:
    // Up to this many recordings get a line each; more are summed up.
    static constexpr size_t kListed = 20;

    // `count`: how many recordings the pass is about to delete.
    DeletePass(std::string datapath, std::vector<std::string> folders, size_t count);
    DeletePass(const DeletePass&) = delete;
    DeletePass& operator=(const DeletePass&) = delete;

    // Deletes one recording (see deleteRecording) and logs it, or notes it
    // for the summary.
    DeleteOutcome remove(const TKORD& r, std::string& reason);
    // Logs the summary of a large selection. Once, after the last remove().
    void finish();

private:
    void logOne(const Removal& how);

    const std::string datapath_;
    const std::vector<std::string> folders_;
    const bool listed_;
    Trash trash_;
    std::set<std::string> toldWhy_;  // reasons for not trashing, said once each
    // For the summary.
    size_t deleted_ = 0, trashed_ = 0;
    std::set<std::string> channels_;
    TDateTime first_ = 0, last_ = 0;
};

}  // namespace kord
