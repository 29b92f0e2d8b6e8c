#pragma once
// The main thread's handling of the descriptor messages that writers post:
// 1038 writes the file, 1039 writes it and hands its path to the compression
// queue, 1040 deletes it. Installed once by whoever runs the main thread.
//
// A descriptor that cannot be written (the base folder's disk is full, its
// folder gone) is kept in memory and written when writing works again: tried
// with every later descriptor message and whenever retryPendingDescriptors
// runs. Its path goes to the compression queue only once it is on disk. One
// log line names the first file that could not be written and the system's
// reason, one says when the kept ones were written; nothing in between.
#include <cstddef>
#include <functional>
#include <string>

namespace kord {

class Dispatcher;

void installDescriptorHandlers(Dispatcher& d, std::function<void(const std::string&)> addToQueue);

// Main thread. Writes what waits. False while some still cannot be written.
bool retryPendingDescriptors();
// Main thread at shutdown: a last try; what still cannot be written is named
// in the log.
void finishPendingDescriptors();
// Main thread: how many descriptors wait to be written.
size_t pendingDescriptors();

}  // namespace kord
