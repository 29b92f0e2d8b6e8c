#include "platform/namedlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/folderfd.h"
#include "platform/paths.h"

namespace kord {

struct NamedLock::Slot {
    std::mutex m;
    int users = 0;
};

namespace {
std::mutex tableMutex;
std::map<std::string, NamedLock::Slot*>* table = new std::map<std::string, NamedLock::Slot*>;
std::string folder;

// Lock file names may not contain a folder separator; descriptors never have one
// in their file name, but a caller's name is made safe all the same.
std::string lockFileName(const std::string& name) {
    std::string s = name;
    for (char& ch : s)
        if (ch == '/') ch = '_';
    return s + ".lock";
}
}  // namespace

void setLockFolder(const std::string& f) {
    std::lock_guard g(tableMutex);
    folder = f;
}

std::string lockFolder() {
    std::lock_guard g(tableMutex);
    // Without a setting the folder follows the base folder, which tests move.
    return folder.empty() ? baseFolder() + "locks" : folder;
}

NamedLock::NamedLock(const std::string& name) : name_(name) {
    std::string dir = lockFolder();
    {
        std::lock_guard g(tableMutex);
        auto& s = (*table)[name];
        if (!s) s = new Slot;
        s->users++;
        slot_ = s;
    }
    slot_->m.lock();
    // The lock folder is made below the base folder and walked without
    // following links; the lock file is never opened through one, which
    // would create a file wherever the link points.
    const std::string file = lockFileName(name);
    int err = 0;
    UniqueFd folder = openFolderBelow(dir, {baseFolder()}, true, err);
    // The holder removes the lock file when it lets go (below), so files do
    // not pile up over months. A locker that opened the file just before it
    // was removed holds a lock on a file nobody else will see: it notices that
    // the name no longer leads to its file and starts again.
    while (folder) {
        UniqueFd fd = openForAppend(folder.get(), file, 0666, err);
        if (!fd) break;
        int r;
        do r = flock(fd.get(), LOCK_EX);
        while (r < 0 && errno == EINTR);
        if (r != 0) break;
        if (stillNamed(folder.get(), file, fd.get()) == 0) {
            fd_ = fd.release();
            dirFd_ = folder.release();
            break;
        }
    }
    if (fd_ < 0) {
        slot_->m.unlock();
        release(name);
    }
}

NamedLock::~NamedLock() {
    if (fd_ < 0) return;
    // Removed while still held: no other locker can be holding this file.
    removeIfOurs(dirFd_, lockFileName(name_), fd_);
    flock(fd_, LOCK_UN);
    close(fd_);
    close(dirFd_);
    slot_->m.unlock();
    release(name_);
}

void NamedLock::release(const std::string& name) {
    std::lock_guard g(tableMutex);
    // Users are counted under the table lock, so a slot nobody holds or waits
    // for can go: over months of recording the names would otherwise pile up.
    if (--slot_->users == 0) {
        table->erase(name);
        delete slot_;
    }
    slot_ = nullptr;
}

}  // namespace kord
