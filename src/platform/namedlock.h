#pragma once
// A lock named after a file name, held between the threads of this process and
// between processes: an in-process mutex per name plus an advisory flock() on a
// lock file of that name in the lock folder. The kernel drops the flock when a
// process dies, so a crash never leaves a descriptor locked; the lock file is
// removed by the holder when it lets go, so the folder holds only the files of
// locks in use (and those of a process killed while holding one).
#include <string>

namespace kord {

// Folder holding the lock files. Set once at start-up (below the base folder);
// created on first use.
void setLockFolder(const std::string& folder);
std::string lockFolder();

class NamedLock {
public:
    struct Slot;
    // Blocks until the lock named `name` is held or the lock cannot be taken
    // (folder or file unusable): then held() is false.
    explicit NamedLock(const std::string& name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    void release(const std::string& name);
    std::string name_;
    Slot* slot_ = nullptr;
    int fd_ = -1;
    int dirFd_ = -1;  // the lock folder, while held
};

}  // namespace kord
