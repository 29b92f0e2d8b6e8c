#pragma once
// One running recorder per user: a lock file in the base folder, held with
// flock() for the life of the process (the kernel drops it if the process dies,
// so a crash never blocks the next start). Both programs use the same file.
#include <string>

namespace kord {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    // True when this process now holds the lock; false when another does, or
    // when the lock file cannot be made or locked: then error() says so.
    bool acquire(const std::string& path = defaultPath());
    bool held() const { return fd_ >= 0; }
    // Why the last acquire failed other than by another instance holding the
    // lock ("" when it did not), e.g. "Cannot create the lock file <path>:
    // Read-only file system".
    const std::string& error() const { return error_; }
    static std::string defaultPath();

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace kord
