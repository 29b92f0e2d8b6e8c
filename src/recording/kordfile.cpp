#include "recording/kordfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "core/eventlog.h"
#include "platform/namedlock.h"
#include "platform/paths.h"

namespace kord {

bool tryWriteKordFile(const std::string& path, const KORDdata& record, KordWriteError& error) {
    NamedLock lock(fileNameOf(path));
    // Written beside the target and renamed over it: a crash or a full disk
    // leaves the previous record, never a torn one.
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = {false, 0, errno};
        return false;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    size_t done = 0;
    int err = 0;
    while (done < sizeof record) {
        ssize_t w = write(fd, p + done, sizeof record - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = w < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (close(fd) != 0 && err == 0) err = errno;
    if (done < sizeof record || err != 0) {
        unlink(tmp.c_str());
        error = {true, done, err};
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        error = {false, 0, errno};
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool writekordfile(const std::string& path, const KORDdata& record) {
    KordWriteError e;
    if (tryWriteKordFile(path, record, e)) return true;
    if (e.opened)
        logevent("Write to KORD file, size mismatch: " + std::to_string(e.written));
    else
        logevent(std::string("Can not open KORD file for writing: ") + std::strerror(e.code));
    return false;
}

bool readkordfile(const std::string& path, KORDdata& record) {
    NamedLock lock(fileNameOf(path));
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logevent(std::string("Can not open KORD file for reading: ") + std::strerror(errno));
        return false;
    }
    auto* p = reinterpret_cast<uint8_t*>(&record);
    size_t done = 0;
    while (done < sizeof record) {
        ssize_t r = read(fd, p + done, sizeof record - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    close(fd);
    if (done == 0) {
        logevent("Read from KORD file failed");
        return false;
    }
    return true;
}

bool deletekordfile(const std::string& path) {
    NamedLock lock(fileNameOf(path));
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool kordvalid(const KORDdata& record) { return record.samplerate != 0; }

void postkordfile(const std::string& path, const KORDdata& record, MessageId message) {
    Message m;
    m.id = message;
    m.text = path;
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    m.record.assign(p, p + sizeof record);
    if (!mainQueue().post(std::move(m)))
        throw std::runtime_error("Could not post a descriptor: out of memory");
}

KORDdata recordOf(const Message& m) {
    KORDdata d{};
    std::memcpy(&d, m.record.data(), std::min(m.record.size(), sizeof d));
    return d;
}

}  // namespace kord
