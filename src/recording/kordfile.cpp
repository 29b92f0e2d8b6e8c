#include "recording/kordfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/folderfd.h"
#include "platform/namedlock.h"
#include "platform/paths.h"

namespace kord {

bool tryWriteKordFile(const std::string& path, const KORDdata& record, KordWriteError& error,
                      bool makeFolder) {
    NamedLock lock(fileNameOf(path));
    // Written beside the target and renamed over it: a crash or a full disk
    // leaves the previous record, never a torn one. The day folders below the
    // data folder are opened step by step, never through a link.
    int err = 0;
    UniqueFd dir = openFolderBelow(folderOf(path), {cfgOptions().datapath}, makeFolder, err);
    ReplacementFile file;
    if (dir) err = file.begin(std::move(dir), fileNameOf(path), 0666);
    if (err != 0) {
        error = {false, 0, err};
        return false;
    }
    if (err = file.write(&record, sizeof record); err != 0) {
        // A short write leaves the file as long as the disk allowed.
        struct stat st {};
        const size_t written = fstat(file.fd(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
        error = {true, written, err};
        return false;
    }
    // Descriptors are many and small: not forced to disk one by one.
    if (err = file.commit(false); err != 0) {
        error = {false, 0, err};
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

namespace {

// One read of the record through `fd`; the bytes read.
size_t readRecord(int fd, KORDdata& record) {
    auto* p = reinterpret_cast<uint8_t*>(&record);
    size_t done = 0;
    while (done < sizeof record) {
        ssize_t r = pread(fd, p + done, sizeof record - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

bool sameState(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

bool readkordfile(const std::string& path, KORDdata& record) {
    // A link at a descriptor's name is not followed: it could lead anywhere.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        logevent(std::string("Can not open KORD file for reading: ") + std::strerror(errno));
        return false;
    }
    const bool ok = readkordfd(fd, path, record);
    close(fd);
    return ok;
}

bool readkordfd(int fd, const std::string& path, KORDdata& record, const struct stat* opened) {
    // Readers take no lock: descriptors are only ever replaced by renaming a
    // whole new file over the name, so a file once opened never changes under
    // its reader. A file that did change while it was read (something wrote
    // it in place) is read again, and under the lock after a few tries. A
    // lock per read cost the browser most of its scan of a large archive.
    size_t done = 0;
    bool steady = false;
    struct stat before {}, after {};
    for (int tries = 0; tries < 3 && !steady; ++tries) {
        if (tries == 0 && opened)
            before = *opened;
        else if (fstat(fd, &before) != 0)
            break;
        done = readRecord(fd, record);
        steady = fstat(fd, &after) == 0 && sameState(before, after);
    }
    if (!steady) {
        NamedLock lock(fileNameOf(path));
        done = readRecord(fd, record);
    }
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
