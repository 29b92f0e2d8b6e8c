#include "monitor/statusclient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>

#include "monitor/statussocket.h"

namespace kord {

namespace {
// A recorder answers from a snapshot it already holds; this is plenty even
// on a loaded machine.
constexpr int kAnswerMs = 5000;

// Connects to the socket at `path`; -1 with errno set when nobody listens.
int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool siblingRuns(const std::string& sibling, const std::string& datapath) {
    std::string why;
    const std::string path = sibling.empty() ? std::string() : statusSocketPath(sibling, datapath, why);
    const int fd = path.empty() ? -1 : connectTo(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}
}  // namespace

int printStatus(const std::string& program, const std::string& datapath, std::ostream& out, std::ostream& err,
                const std::string& sibling) {
    // Asked only once our own recorder is found not to run.
    auto none = [&] {
        if (siblingRuns(sibling, datapath))
            return "No " + program + " runs on " + datapath + "; " + sibling + " does (" + sibling +
                   " --status asks it)";
        return "No KORD recorder runs on " + datapath;
    };
    std::string why;
    const std::string path = statusSocketPath(program, datapath, why);
    if (path.empty()) {
        // No recorder could have opened a socket there either.
        err << none() << " (" << why << ")\n";
        return kNoRecorderRuns;
    }
    const int fd = connectTo(path);
    if (fd < 0) {
        const int e = errno;
        // No socket, or one left by a recorder that was killed.
        if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) {
            err << none() << "\n";
            return kNoRecorderRuns;
        }
        err << "cannot ask the recorder at " << path << ": " << std::strerror(e) << "\n";
        return 1;
    }
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
    bool ended = false;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) break;
        char buf[16384];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            ended = true;
        else if (errno != EINTR)
            break;
    }
    close(fd);
    if (!ended) {
        err << "the recorder at " << path << " did not answer in time\n";
        return 1;
    }
    const auto j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        err << "the recorder at " << path << " gave an incomplete answer\n";
        return 1;
    }
    out << j.dump(2) << "\n";
    return 0;
}

}  // namespace kord
