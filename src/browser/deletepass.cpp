/*
 * Logs the deletions of one Delete press: remove() hands each recording to deleteRecording with
 * the pass's trash, then either logs a line for it at once or adds it to running counts, channel
 * names and the earliest and latest start. Which of the two happens is fixed at construction from
 * the expected count. finish(), called after the last remove(), turns those counts into the one
 * summary line. A reason for not trashing is logged only the first time that exact text comes up.
 */
#include "browser/deletepass.h"

#include <algorithm>

#include "core/eventlog.h"
#include "recording/recordingnews.h"

namespace kord {

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    // The separator goes only between parts: {"a", "b"} gives "a, b", and an empty list gives "".
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

}  // namespace

DeletePass::DeletePass(std::string datapath, std::vector<std::string> folders, size_t count)
    : datapath_(std::move(datapath)),
      folders_(std::move(folders)),
      listed_(count <= kListed),
      trash_(Trash::home()) {}

DeleteOutcome DeletePass::remove(const TKORD& r, std::string& reason) {
    Removal how;
    const DeleteOutcome outcome = deleteRecording(r, datapath_, folders_, reason, &trash_, &how);
    if (!how.notTrashed.empty() && toldWhy_.insert(how.notTrashed).second)
        logevent("Deleted recordings cannot go to the trash (" + how.notTrashed +
                 "): they are deleted for good");
    if (how.trashed.empty() && how.deleted.empty()) return outcome;  // nothing was there, or nothing went
    // Sent for every recording of which at least one file went, whether it is listed or summed up.
    tellRecordingNews({RecordingNews::Deleted, r.descpath});
    if (listed_) {
        logOne(how);
        return outcome;
    }
    ++deleted_;
    // A recording counts as trashed only when none of its files was deleted for good.
    if (how.deleted.empty()) ++trashed_;
    channels_.insert(r.channel);
    // The first counted recording seeds both bounds, since they start at 0 and min would otherwise
    // keep that 0.
    first_ = deleted_ == 1 ? r.started : std::min(first_, r.started);
    last_ = deleted_ == 1 ? r.started : std::max(last_, r.started);
    return outcome;
}

void DeletePass::logOne(const Removal& how) {
    if (how.deleted.empty())
        logevent("Recording moved to the trash: " + joined(how.trashed));
    else if (how.trashed.empty())
        logevent("Recording deleted: " + joined(how.deleted));
    else
        logevent("Recording deleted: " + joined(how.deleted) +
                 "; moved to the trash: " + joined(how.trashed));
}

void DeletePass::finish() {
    if (listed_ || deleted_ == 0) return;
    std::vector<std::string> names(channels_.begin(), channels_.end());
    // The set is sorted, so the first ten names are kept: 13 channels give ten names and "and 3
    // more".
    if (names.size() > 10) {
        const size_t more = names.size() - 10;
        names.resize(10);
        names.push_back("and " + std::to_string(more) + " more");
    }
    std::string text = std::to_string(deleted_) + " recordings deleted";
    if (trashed_ == deleted_)
        text += " (moved to the trash " + trash_.folder() + ")";
    else if (trashed_ > 0)
        text += " (" + std::to_string(trashed_) + " of them moved to the trash " + trash_.folder() + ")";
    text += " of channel(s) " + joined(names) + ", started " + formatDate(first_) + " " + formatTime(first_) +
            " to " + formatDate(last_) + " " + formatTime(last_);
    logevent(text);
}

}  // namespace kord
