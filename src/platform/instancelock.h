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
    // True when this process now holds the lock; false when another does.
    bool acquire(const std::string& path = defaultPath());
    bool held() const { return fd_ >= 0; }
    static std::string defaultPath();

private:
    int fd_ = -1;
};

}  // namespace kord
