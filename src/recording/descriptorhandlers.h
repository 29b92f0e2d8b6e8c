#pragma once
// The main thread's handling of the descriptors that writers post: the first
// form of a recording's descriptor (CreateKORDFile) is written; a finished
// recording (recording/finished.h; WriteKORDFile is one that waits for
// conversion) has its descriptor written, or deleted when the recording was
// deleted or withdrawn, and is then told to the subscribers of finished
// recordings; DeleteKORDFile deletes a descriptor. Installed once by whoever
// runs the main thread.
//
// A descriptor that cannot be written (the base folder's disk is full, its
// folder gone) is kept in memory and written when writing works again: tried
// with every later descriptor message and whenever retryPendingDescriptors
// runs. A finished recording is told to the subscribers (and so reaches the
// compression queue) only once its descriptor is on disk. One log line names
// the first file that could not be written and the system's reason, one says
// when the kept ones were written; nothing in between.
#include <cstddef>
#include <functional>
#include <string>

#include "recording/korddata.h"

namespace kord {

class Dispatcher;

// `addToQueue` (may be empty) subscribes the compression queue: it gets the
// descriptor path of every finished recording that needs conversion.
void installDescriptorHandlers(Dispatcher& d, std::function<void(const std::string&)> addToQueue);

// Main thread. Writes what waits. False while some still cannot be written.
bool retryPendingDescriptors();
// Main thread at shutdown: a last try; what still cannot be written is named
// in the log.
void finishPendingDescriptors();
// Main thread: how many descriptors wait to be written.
size_t pendingDescriptors();

// Main thread: `listener` (empty: none) hears of every recording's first
// descriptor (CreateKORDFile) as it is handled: a recording started.
void setRecordingStartedListener(std::function<void(const std::string& descriptor, const KORDdata& d)> listener);

}  // namespace kord
