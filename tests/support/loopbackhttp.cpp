/*
 * Runs a loopback HTTP server on its own thread: the constructor binds a port, listens and starts
 * serve(), which polls the listening socket and a stop pipe and passes each accepted connection to
 * handle(). handle() reads one request, records it under the mutex with the status set by
 * answer(), wakes waitFor() callers, then replies and closes, or keeps the socket in held_ for
 * status 0. The destructor signals the pipe, joins the thread, then closes held connections and
 * the pipes.
 */
#include "loopbackhttp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kord::test {

namespace {

// Binding to port 0 lets the kernel pick a free port, and getsockname reads the chosen one back
// into *port; on failure the socket is closed before the throw.
int boundLoopbackSocket(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind to 127.0.0.1 failed");
    }
    *port = ntohs(a.sin_port);
    return fd;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips blanks and tabs at the front and blanks, tabs and a carriage return at the end, so "
// 12\r" gives "12"; an all-blank string gives "".
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

int closedLoopbackPort() {
    int port = 0;
    ::close(boundLoopbackSocket(&port));
    return port;
}

LoopbackHttpServer::LoopbackHttpServer() {
    listenFd_ = boundLoopbackSocket(&port_);
    if (::listen(listenFd_, 16) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("listen failed");
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Any byte on the pipe wakes the thread's polls; the join must come before held_ is touched,
    // since only the server thread appends to it.
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], "x", 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::answer(const std::string& path, int status) {
    std::lock_guard g(m_);
    answers_[path] = status;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() {
    std::lock_guard g(m_);
    return requests_;
}

bool LoopbackHttpServer::waitFor(const std::string& path, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] {
        return std::any_of(requests_.begin(), requests_.end(),
                           [&](const Request& r) { return r.target == path; });
    });
}

void LoopbackHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // A failed poll is simply retried, and the stop pipe is checked before accepting, so a
        // stop wins over waiting connections.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) handle(fd);
        }
    }
}

// Reads one request (headers and a Content-Length body) and answers it.
void LoopbackHttpServer::handle(int fd) {
    std::string data;
    size_t headerEnd = std::string::npos, need = std::string::npos;
    // Reads until the header end is found and the buffer holds header plus body; 5 s of silence,
    // end of stream or a stop ends it with what arrived.
    while (need == std::string::npos || data.size() < need) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) break;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            // With headers ending at offset 60 and a Content-Length of 5, need is 60 + 4 + 5 = 69.
            // 17 is the length of "\r\ncontent-length:", which cannot match the request line;
            // stoul skips the blank after the colon.
            need = headerEnd + 4;
            const std::string head = lower(data.substr(0, headerEnd));
            if (size_t cl = head.find("\r\ncontent-length:"); cl != std::string::npos)
                need += std::stoul(head.substr(cl + 17));
        }
    }
    Request r;
    if (headerEnd != std::string::npos) {
        size_t lineEnd = data.find("\r\n");
        const std::string first = data.substr(0, lineEnd);
        const size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
        r.method = first.substr(0, sp1);
        r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // lineEnd sits on the CRLF before each header line; the last line's CRLF is the one at
        // headerEnd, which ends the loop.
        while (lineEnd < headerEnd) {
            const size_t next = data.find("\r\n", lineEnd + 2);
            const std::string line = data.substr(lineEnd + 2, next - lineEnd - 2);
            if (size_t colon = line.find(':'); colon != std::string::npos)
                r.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
            lineEnd = next;
        }
        r.body = data.substr(headerEnd + 4);
    }
    int status = 200;
    {
        std::lock_guard g(m_);
        // Unset paths get 200; recording and choosing happen under one lock before waiters are
        // woken.
        if (auto it = answers_.find(r.target); it != answers_.end()) status = it->second;
        requests_.push_back(r);
    }
    cv_.notify_all();
    if (status == 0) {
        held_.push_back(fd);
        return;
    }
    std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Length: 2\r\nConnection: close\r\n";
    if (status >= 300 && status < 400) reply += "Location: /elsewhere\r\n";
    reply += "\r\nok";
    [[maybe_unused]] ssize_t n = ::write(fd, reply.data(), reply.size());
    ::close(fd);
}

}  // namespace kord::test
