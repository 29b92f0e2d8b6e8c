#include "monitor/statusserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "monitor/statusjson.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace kord {

namespace {

// A client that connects and then reads nothing gets this long before its
// connection is dropped, so it cannot hold up the next one.
constexpr auto kAnswerTime = std::chrono::seconds(2);

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

std::string errorText(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// True when a server accepts connections at `path`.
bool answers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const sockaddr_un a = addressOf(path);
    const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // A full backlog (EAGAIN) still means someone listens there.
    const bool live = rc == 0 || errno == EAGAIN;
    close(fd);
    return live;
}

}  // namespace

StatusServer::StatusServer(const SnapshotBox& box, std::string program)
    : box_(box), program_(std::move(program)) {}

StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(const std::string& path, std::string& why) {
    if (running()) return true;
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) {
        why = "no usable socket path";
        return false;
    }
    // The folder must be the user's own: a socket in someone else's folder
    // could be replaced by them.
    const std::string folder = folderOf(path);
    struct stat st {};
    if (stat(folder.empty() ? "." : folder.c_str(), &st) != 0) {
        why = errorText(folder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        why = folder + " is not a folder of this user";
        return false;
    }
    // lstat: a link at the path is never followed, and nothing but a socket
    // is ever removed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            why = path + " exists and is not a socket; it is left alone";
            return false;
        }
        if (answers(path)) {
            why = "another recorder answers at " + path;
            return false;
        }
        // Left by a recorder that was killed.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            why = errorText("cannot remove the old socket " + path, errno);
            return false;
        }
    } else if (errno != ENOENT) {
        why = errorText(path, errno);
        return false;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = errorText("socket", errno);
        return false;
    }
    // The socket file takes its mode from the socket's own at bind (less the
    // umask), so it is created 0600 at once: no moment where others could
    // connect, and no change of the process-wide umask.
    fchmod(fd, S_IRUSR | S_IWUSR);
    const sockaddr_un a = addressOf(path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        why = errorText("cannot create " + path, errno);
        close(fd);
        return false;
    }
    // Nobody can connect before listen(): should the mode have come out other
    // than 0600, it is set before anyone can.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ((st.st_mode & 0777) != 0600 && fchmodat(AT_FDCWD, path.c_str(), 0600, 0) != 0) ||
        listen(fd, 16) != 0) {
        why = errorText("cannot listen at " + path, errno);
        close(fd);
        unlink(path.c_str());
        return false;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        why = errorText("eventfd", errno);
        close(fd);
        unlink(path.c_str());
        return false;
    }
    path_ = path;
    inode_ = st.st_ino;
    listenFd_ = fd;
    wakeFd_ = wake;
    thread_ = std::thread([this] { run(); });
    return true;
}

void StatusServer::stop() {
    if (!running()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(listenFd_);
    close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    // Only our own socket: never a file someone put there since.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_) unlink(path_.c_str());
    path_.clear();
}

void StatusServer::run() {
    setCurrentThreadName("kord-status");
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        answer(fd);
        close(fd);
    }
}

void StatusServer::answer(int fd) const {
    const auto snapshot = box_.latest();
    const std::string text =
        snapshot ? statusJson(*snapshot) : startingJson(program_, getpid(), std::time(nullptr));
    // Each send waits at most a second, and the whole answer at most
    // kAnswerTime; then the client is dropped.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto until = std::chrono::steady_clock::now() + kAnswerTime;
    size_t sent = 0;
    while (sent < text.size() && std::chrono::steady_clock::now() < until) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
}

}  // namespace kord
