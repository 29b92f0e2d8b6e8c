#pragma once
// Files the recorder creates or replaces are opened relative to a descriptor
// of their folder, and that folder was itself opened without following a
// symbolic link. Recording and data folders are often shared: whoever else can
// write there must not be able to send the recorder's writing elsewhere by
// planting a link, or by swapping a file between a check and an open. So no
// file is checked by name and then opened by name: it is created exclusively,
// written through the descriptor that created it, and renamed inside its
// folder's descriptor after checking that the name still leads to it.
//
// A folder the user chose (a recording folder, the data folder) may itself be
// a link: that is the user's own setup and is followed. Every folder the
// recorder makes or walks below it is opened step by step, refusing links.
//
// Errors are the system's error numbers; a link met where none may be is
// ELOOP, a name that no longer leads to the file written is EEXIST (or ENOENT
// when nothing is there any more).
#include <sys/types.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace kord {

// An open file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The folder at `path` as the user set it (links in it followed). Makes it,
// and any missing parent, when `make` is set.
UniqueFd openUserFolder(const std::string& path, bool make, int& err);

// The folder `rel` (steps separated by "/") below `dir`, each step opened
// without following a link; missing steps are made when `make` is set. An
// empty `rel` is `dir` itself (a second descriptor of it).
UniqueFd walkBelow(int dir, const std::string& rel, bool make, int& err);

// The folder `folder`: when it is one of `roots` or lies below one (by its
// text, the longest such root), the root is opened as the user set it and the
// rest walked step by step; any other folder is opened as the user set it.
UniqueFd openFolderBelow(const std::string& folder, const std::vector<std::string>& roots, bool make,
                         int& err);

// Creates `name` in `dir` for reading and writing; fails (EEXIST) when
// anything is already there. `mode` is narrowed by the umask.
UniqueFd createExclusive(int dir, const std::string& name, mode_t mode, int& err);
// As createExclusive, except that a regular file at the name (left by a run
// that was interrupted) is replaced; a link (ELOOP) or anything else (EEXIST)
// is refused.
UniqueFd createFresh(int dir, const std::string& name, mode_t mode, int& err);
// Opens `name` for appending, created when missing; never through a link, and
// only a regular file.
UniqueFd openForAppend(int dir, const std::string& name, mode_t mode, int& err);
// As openForAppend, and readable too (a log read back before it grows).
UniqueFd openForUpdate(int dir, const std::string& name, mode_t mode, int& err);
// Opens an existing regular file for reading, never through a link; `st`,
// when given, gets its state as opened.
UniqueFd openForReading(int dir, const std::string& name, int& err, struct stat* st = nullptr);

// 0 when `name` in `dir` is the very file open at `fd`; else ELOOP (a link
// stands there now), ENOENT (nothing does) or EEXIST (another file does).
int stillNamed(int dir, const std::string& name, int fd);
// Removes `name` from `dir` only when it is still the file open at `fd`, so a
// file someone put in its place is never deleted.
void removeIfOurs(int dir, const std::string& name, int fd);
// Renames `from` (the file open at `fd`) to `to` inside `dir`, after checking
// that `from` still leads to it. 0 or the error number.
int renameOurs(int dir, const std::string& from, const std::string& to, int fd);
// The permission bits a replacement of `name` in `dir` gets: those of the file
// it replaces, never wider than `mode`; `mode` narrowed by the umask when
// there is none. -1 when `name` is there but is not a regular file.
int replacementMode(int dir, const std::string& name, mode_t mode);

// A whole file written beside its target as "<name>.tmp" and renamed over it
// (see atomicfile.h): readers see the old file or the new one.
class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file beside `name` in `dir` (the folder stays
    // open until commit). `mode` as for replacementMode. 0 or the error number.
    int begin(UniqueFd dir, const std::string& name, mode_t mode);
    int fd() const { return file_.get(); }
    const std::string& tempName() const { return temp_; }
    // Writes all of it; 0 or the error number (ENOSPC for a short write).
    int write(const void* data, size_t size);
    // Forces the bytes to disk when `sync`, gives the file its mode, renames
    // it over the target and makes the rename durable. On failure the
    // temporary file is removed (when still ours) and the target untouched.
    int commit(bool sync = true);
    // Drops the temporary file (when still ours).
    void abandon();

private:
    UniqueFd dir_, file_;
    std::string name_, temp_;
    mode_t mode_ = 0;
};

}  // namespace kord
