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
}  // namespace

int printStatus(const std::string& program, const std::string& datapath, std::ostream& out,
                std::ostream& err) {
    const std::string none = "No KORD recorder runs on " + datapath;
    std::string why;
    const std::string path = statusSocketPath(program, datapath, why);
    if (path.empty()) {
        // No recorder could have opened a socket there either.
        err << none << " (" << why << ")\n";
        return kNoRecorderRuns;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err << "cannot ask the recorder: " << std::strerror(errno) << "\n";
        return 1;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        close(fd);
        // No socket, or one left by a recorder that was killed.
        if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) {
            err << none << "\n";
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
