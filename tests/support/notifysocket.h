#pragma once
// The socket a service manager listens on for a service's notifications
// (READY=1, STATUS=..., WATCHDOG=1): a datagram socket in a temporary folder,
// its path for NOTIFY_SOCKET, and the messages it received.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testsupport.h"

namespace kord::test {

class NotifySocket {
public:
    NotifySocket() {
        path_ = dir_ / "notify";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

    struct Message {
        std::string text;
        std::chrono::steady_clock::time_point when;
    };
    // Every message received so far, in order.
    const std::vector<Message>& messages() {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0) break;
            got_.push_back({std::string(buf, static_cast<size_t>(n)), std::chrono::steady_clock::now()});
        }
        return got_;
    }
    // Waits up to `timeout` for a message for which `match` holds (among all
    // received, old ones too); its index, or -1.
    int waitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto& all = messages();
            for (size_t i = 0; i < all.size(); ++i)
                if (match(all[i].text)) return static_cast<int>(i);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        }
    }
    // How many messages are exactly `text`.
    size_t count(const std::string& text) {
        size_t n = 0;
        for (const Message& m : messages()) n += m.text == text;
        return n;
    }

private:
    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
    std::vector<Message> got_;
};

}  // namespace kord::test
