#include "platform/instancelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/folderfd.h"
#include "platform/paths.h"

namespace kord {

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

std::string InstanceLock::defaultPath() { return baseFolder() + "KORD.lock"; }

bool InstanceLock::acquire(const std::string& path) {
    if (fd_ >= 0) return true;
    error_.clear();
    // The base folder is the user's; the lock file in it is never opened
    // through a link, which would have it created wherever the link points.
    int err = 0;
    UniqueFd dir = openUserFolder(folderOf(path), true, err);
    UniqueFd fd;
    if (dir) fd = openForAppend(dir.get(), fileNameOf(path), 0666, err);
    if (!fd) {
        error_ = "Cannot create the lock file " + path + ": " + std::strerror(err);
        return false;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) error_ = "Cannot lock the lock file " + path + ": " + std::strerror(errno);
        return false;
    }
    fd_ = fd.release();
    return true;
}

}  // namespace kord
