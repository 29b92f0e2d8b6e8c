#include "platform/atomicfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/paths.h"

namespace kord {

namespace {
[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}
}  // namespace

void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(errno, "Cannot create " + tmp);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = w < 0 ? errno : ENOSPC;
            close(fd);
            unlink(tmp.c_str());
            fail(e, "Cannot write " + tmp);
        }
        done += static_cast<size_t>(w);
    }
    // Both always run: a failed flush must not leave the descriptor open.
    int e = fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
        unlink(tmp.c_str());
        fail(e, "Cannot write " + tmp);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        fail(e, "Cannot replace " + path);
    }
    // Make the rename itself durable.
    std::string dir = folderOf(path);
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

void writeFileAtomically(const std::string& path, std::string_view text) {
    writeFileAtomically(path,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace kord
