/*
 * Runs the main thread's message handlers: messages are drained from the main queue in order, each
 * goes to the handler registered for its id, and a std::exception a handler throws goes to the
 * error handler instead of out of the loop.
 */
#include "core/dispatcher.h"

#include "core/eventlog.h"
#include "core/statuslog.h"

namespace kord {

Dispatcher::Dispatcher() {
    on(MessageId::Logging, [](Message& m) {
        LoggedLine l = loggedLine(m);
        statusLog().append(std::move(l.line), l.when);
    });
    onError([](const std::exception& e) { logevent(std::string("Exception detected: ") + e.what()); });
}

size_t Dispatcher::processMessages() {
    size_t n = 0;
    Message m;
    PostQueue& q = mainQueue();
    q.clearNotify();
    while (q.take(m)) {
        ++n;
        handle(m);
    }
    return n;
}

void Dispatcher::handle(Message& m) {
    auto it = handlers_.find(m.id);
    // A message with no registered handler is dropped.
    if (it == handlers_.end()) return;
    try {
        it->second(m);
    } catch (const std::exception& e) {
        if (onError_) onError_(e);
    }
}

size_t Dispatcher::waitAndProcess(std::chrono::milliseconds timeout) {
    mainQueue().wait(timeout);
    return processMessages();
}

Dispatcher& dispatcher() {
    static Dispatcher d;
    return d;
}

}  // namespace kord
