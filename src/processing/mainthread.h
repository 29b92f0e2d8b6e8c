#pragma once
// Calls handed to the main thread. The compression worker and the cleanup
// thread never touch the user interface or the queue's lists themselves: they
// queue a call here and go on without waiting; the main thread runs it when it
// handles its posted messages (Dispatcher::processMessages), as a
// MessageId::MainThreadCall message.
#include <functional>
#include <string>

#include "core/notice.h"
#include "platform/postqueue.h"

namespace kord {

// Main thread: registers the handler of queued calls with the dispatcher. Must
// run before the first call is queued; running it again changes nothing.
void installMainThreadCalls();

// Any thread; never blocks. The call runs later on the main thread, in posting
// order with every other message. An exception it raises reaches the
// dispatcher's error handler. False when the post failed (out of memory): the
// call is dropped.
bool runOnMainThread(std::function<void()> call);

// Any thread: shows an error the way the main thread shows every unhandled
// error ("Exception detected: " + text in the event log, or the user
// interface's error box).
void showException(const std::string& text);

// Any thread: shows a notice on the main thread (message box, or the event log
// without a user interface), without waiting for the user to close it.
void postNotice(const Notice& n);

}  // namespace kord
