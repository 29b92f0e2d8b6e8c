#pragma once
// The main thread's handling of posted messages: one handler per message
// kind, run in posting order. The status log handler (Logging) is built in;
// the engine registers the descriptor handlers (CreateKORDFile,
// WriteKORDFile) and the user interface the status handler (DrawStatus).
#include <functional>
#include <map>

#include "platform/postqueue.h"

namespace kord {

class Dispatcher {
public:
    using Handler = std::function<void(Message&)>;
    using ErrorHandler = std::function<void(const std::exception&)>;

    Dispatcher();
    void on(MessageId id, Handler h) { handlers_[id] = std::move(h); }
    // Errors a handler raises reach this handler (the application's exception
    // handler); by default they are logged as "Exception detected: " + text.
    void onError(ErrorHandler h) { onError_ = std::move(h); }

    // Main thread: handles every message now waiting. Returns how many.
    size_t processMessages();
    // Main thread: handles one message taken from the queue by its caller
    // (who may have had to correct it first, see Engine::removeChannel).
    void handle(Message& m);
    // Main thread: waits up to `timeout` for a post, then handles what waits.
    size_t waitAndProcess(std::chrono::milliseconds timeout);

private:
    std::map<MessageId, Handler> handlers_;
    ErrorHandler onError_;
};

// The dispatcher of the main thread.
Dispatcher& dispatcher();

}  // namespace kord
