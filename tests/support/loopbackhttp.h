#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of what the recorder sends
// (the alarm webhook): it listens on a port the system picks, records every
// request, and answers each path with the status set for it (200 unless
// set), a 3xx with a Location header, or not at all: a path set to 0 is read
// and then left hanging until the server stops, like a server that never
// answers.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kord::test {

class LoopbackHttpServer {
public:
    struct Request {
        std::string method, target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    // How `path` is answered: an HTTP status, or 0 for never.
    void answer(const std::string& path, int status);
    // The requests received so far, in order.
    std::vector<Request> requests();
    // Waits until a request for `path` has come in.
    bool waitFor(const std::string& path, std::chrono::milliseconds timeout);

private:
    void serve();
    void handle(int fd);

    int listenFd_ = -1, stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, int> answers_;
    std::vector<Request> requests_;
    std::vector<int> held_;  // connections left unanswered (server thread only)
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: a connection to it is refused.
int closedLoopbackPort();

}  // namespace kord::test
