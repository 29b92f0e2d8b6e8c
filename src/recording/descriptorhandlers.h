#pragma once
// The main thread's handling of the descriptor messages that writers post:
// 1038 writes the file, 1039 writes it and hands its path to the compression
// queue (even when the write failed: the converter reports that case), 1040
// deletes it. Installed once by whoever runs the main thread.
#include <functional>
#include <string>

namespace kord {

class Dispatcher;

void installDescriptorHandlers(Dispatcher& d, std::function<void(const std::string&)> addToQueue);

}  // namespace kord
