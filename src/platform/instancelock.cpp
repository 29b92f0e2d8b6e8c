#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/paths.h"

namespace kord {

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

std::string InstanceLock::defaultPath() { return baseFolder() + "KORD.lock"; }

bool InstanceLock::acquire(const std::string& path) {
    if (fd_ >= 0) return true;
    std::error_code ec;
    std::filesystem::create_directories(folderOf(path), ec);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

}  // namespace kord
