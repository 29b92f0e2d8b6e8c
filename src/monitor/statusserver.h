#pragma once
// The recorder's side of `--status`: a Unix stream socket that answers every
// connection with the latest published snapshot as JSON, then closes it.
// Only the user may connect (the socket is 0600, in a folder the user owns).
#include <sys/types.h>

#include <string>
#include <thread>

#include "monitor/snapshot.h"

namespace kord {

class StatusServer {
public:
    // `program` names the recorder in the answer given before the first
    // snapshot is published.
    StatusServer(const SnapshotBox& box, std::string program);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Main thread. Listens at `path` on a thread of its own. A socket left
    // there by a recorder that was killed is replaced; anything else at the
    // path (a file, a link, a folder) is left alone and start fails, as it
    // does when a recorder answers there. False with the reason in `why`.
    bool start(const std::string& path, std::string& why);
    // Main thread. Ends the thread and removes the socket; again is harmless.
    void stop();
    bool running() const { return thread_.joinable(); }

private:
    void run();
    void answer(int fd) const;

    const SnapshotBox& box_;
    const std::string program_;
    std::string path_;
    ino_t inode_ = 0;  // of our socket file, so stop removes no other
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace kord
