#include "platform/folderfd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace kord {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The reason an open that refused to follow a link failed: a link (ELOOP)
// rather than the kernel's ENOTDIR or ELOOP for whatever stands there.
int whyRefused(int dir, const std::string& name, int err) {
    struct stat st {};
    if ((err == ENOTDIR || err == ELOOP) && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return err;
}

int sameFile(int dir, const std::string& name, const struct stat& ours) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return st.st_dev == ours.st_dev && st.st_ino == ours.st_ino ? 0 : EEXIST;
}

// After a rename a swap may have beaten (it lands between the check of the
// source and the rename): 0 when `name` leads to our file. A link put there
// instead is removed: left at a name the recorder reads, it would lead the
// next reader outside the folder.
int landedAsOurs(int dir, const std::string& name, const struct stat& ours) {
    const int e = sameFile(dir, name, ours);
    if (e == ELOOP) unlinkat(dir, name.c_str(), 0);
    return e;
}

// Opened without blocking (a FIFO planted at the name would hold an open for
// writing), then checked to be a regular file.
UniqueFd openRegular(int dir, const std::string& name, int flags, mode_t mode, int& err,
                     struct stat* out = nullptr) {
    if (!validName(name)) {
        err = EINVAL;
        return {};
    }
    UniqueFd fd(openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd) {
        err = whyRefused(dir, name, errno);
        return {};
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err = EEXIST;
        return {};
    }
    if (out) *out = st;
    // O_NONBLOCK only kept the open from hanging on a FIFO planted at the
    // name; on a regular file it changes nothing a reader does, so only
    // writers (which may append to a file others use) drop it.
    if ((flags & O_ACCMODE) != O_RDONLY) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    err = 0;
    return fd;
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

UniqueFd openUserFolder(const std::string& path, bool make, int& err) {
    const std::string folder = path.empty() ? "." : path;
    if (make) {
        std::error_code ec;
        if (!makeFolders(folder, ec)) {
            err = ec.value() ? ec.value() : EIO;
            return {};
        }
    }
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    err = fd ? 0 : errno;
    return fd;
}

UniqueFd walkBelow(int dir, const std::string& rel, bool make, int& err) {
    UniqueFd cur(fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!cur) {
        err = errno;
        return {};
    }
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        const std::string step = rel.substr(start, end - start);
        start = end + 1;
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            err = EINVAL;
            return {};
        }
        int fd = openat(cur.get(), step.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT && make) {
            if (mkdirat(cur.get(), step.c_str(), 0777) != 0 && errno != EEXIST) {
                err = errno;
                return {};
            }
            fd = openat(cur.get(), step.c_str(), kFolderFlags);
        }
        if (fd < 0) {
            err = whyRefused(cur.get(), step, errno);
            return {};
        }
        cur.reset(fd);
    }
    err = 0;
    return cur;
}

UniqueFd openFolderBelow(const std::string& folder, const std::vector<std::string>& roots, bool make,
                         int& err) {
    auto trimmed = [](std::string s) {
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    const std::string f = trimmed(folder);
    std::string best;
    for (const std::string& r : roots) {
        const std::string root = trimmed(r);
        if (root.empty() || root.size() <= best.size()) continue;
        const bool below = f.compare(0, root.size(), root) == 0 &&
                           (f.size() == root.size() || f[root.size()] == '/' || root == "/");
        if (below) best = root;
    }
    if (best.empty()) return openUserFolder(f, make, err);
    UniqueFd root = openUserFolder(best, make, err);
    if (!root) return {};
    return walkBelow(root.get(), f.substr(best.size()), make, err);
}

UniqueFd createExclusive(int dir, const std::string& name, mode_t mode, int& err) {
    if (!validName(name)) {
        err = EINVAL;
        return {};
    }
    // O_EXCL never follows a link: whatever stands at the name fails it.
    UniqueFd fd(openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    err = fd ? 0 : errno;
    return fd;
}

UniqueFd createFresh(int dir, const std::string& name, mode_t mode, int& err) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        UniqueFd fd = createExclusive(dir, name, mode, err);
        if (fd || err != EEXIST) return fd;
        struct stat st {};
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            err = errno;
            return {};
        }
        if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
            err = S_ISLNK(st.st_mode) ? ELOOP : EEXIST;
            return {};
        }
        if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            err = errno;
            return {};
        }
    }
    // Something keeps putting a file back at the name.
    err = EEXIST;
    return {};
}

UniqueFd openForAppend(int dir, const std::string& name, mode_t mode, int& err) {
    return openRegular(dir, name, O_WRONLY | O_APPEND | O_CREAT, mode, err);
}

UniqueFd openForUpdate(int dir, const std::string& name, mode_t mode, int& err) {
    return openRegular(dir, name, O_RDWR | O_APPEND | O_CREAT, mode, err);
}

UniqueFd openForReading(int dir, const std::string& name, int& err, struct stat* st) {
    return openRegular(dir, name, O_RDONLY, 0, err, st);
}

int stillNamed(int dir, const std::string& name, int fd) {
    struct stat ours {};
    if (fstat(fd, &ours) != 0) return errno;
    return sameFile(dir, name, ours);
}

void removeIfOurs(int dir, const std::string& name, int fd) {
    if (fd >= 0 && stillNamed(dir, name, fd) == 0) unlinkat(dir, name.c_str(), 0);
}

int renameOurs(int dir, const std::string& from, const std::string& to, int fd) {
    if (!validName(to)) return EINVAL;
    struct stat ours {};
    if (fstat(fd, &ours) != 0) return errno;
    if (const int e = sameFile(dir, from, ours); e != 0) return e;
    if (renameat(dir, from.c_str(), dir, to.c_str()) != 0) return errno;
    return landedAsOurs(dir, to, ours);
}

int replacementMode(int dir, const std::string& name, mode_t mode) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int>(st.st_mode & mode & 0777);
}

ReplacementFile::~ReplacementFile() { abandon(); }

int ReplacementFile::begin(UniqueFd dir, const std::string& name, mode_t mode) {
    abandon();
    if (!dir) return EBADF;
    if (!validName(name)) return EINVAL;
    dir_ = std::move(dir);
    name_ = name;
    temp_ = name + ".tmp";
    mode_ = mode;
    int err = 0;
    file_ = createFresh(dir_.get(), temp_, mode, err);
    return err;
}

int ReplacementFile::write(const void* data, size_t size) {
    if (!file_) return EBADF;
    auto p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(file_.get(), p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        done += static_cast<size_t>(w);
    }
    return 0;
}

int ReplacementFile::commit(bool sync) {
    if (!file_) return EBADF;
    int err = sync && fsync(file_.get()) != 0 ? errno : 0;
    // The user's narrower mode on the file replaced stays.
    if (const int m = replacementMode(dir_.get(), name_, mode_); err == 0 && m >= 0)
        if (fchmod(file_.get(), static_cast<mode_t>(m)) != 0) err = errno;
    struct stat ours {};
    if (err == 0 && fstat(file_.get(), &ours) != 0) err = errno;
    if (err != 0) {
        abandon();
        return err;
    }
    // Closed before the rename: a network file system may report a failed
    // write only here.
    if (close(file_.release()) != 0) {
        err = errno;
        if (sameFile(dir_.get(), temp_, ours) == 0) unlinkat(dir_.get(), temp_.c_str(), 0);
        return err;
    }
    err = sameFile(dir_.get(), temp_, ours);
    if (err == 0 && renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
        err = errno;
        if (sameFile(dir_.get(), temp_, ours) == 0) unlinkat(dir_.get(), temp_.c_str(), 0);
    }
    // Someone who swapped the temporary file in the moment between the check
    // and the rename put their file in place of ours: the write failed.
    if (err == 0) err = landedAsOurs(dir_.get(), name_, ours);
    // The rename itself made durable.
    if (err == 0 && sync) fsync(dir_.get());
    return err;
}

void ReplacementFile::abandon() {
    if (!file_) return;
    removeIfOurs(dir_.get(), temp_, file_.get());
    file_.reset();
}

}  // namespace kord
