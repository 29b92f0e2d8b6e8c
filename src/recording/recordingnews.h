#pragma once
// What became of stored recordings, told to whoever keeps a record of them
// elsewhere (the fleet's catalogue). The cleanup deletes on its own thread,
// the browser on the window's, a protection mark is set from either: each
// says so here, and the one listener, when there is one, takes note.
//
// Threads: any. The listener runs on the telling thread and must only note
// the news (it may not wait for the network).
#include <functional>
#include <string>

namespace kord {

struct RecordingNews {
    enum Kind { Deleted, Protected, Unprotected } kind = Deleted;
    std::string descriptor;  // the recording's descriptor path
};

// Replaces the listener; an empty function removes it.
void setRecordingNewsListener(std::function<void(const RecordingNews&)> listener);
void tellRecordingNews(const RecordingNews& news);

}  // namespace kord
