/*
 * Moves files into the user's trash in the freedesktop layout. Trash::home finds or creates the
 * trash folder together with its files and info folders. put first writes an info file that
 * reserves a name, then renames the file beside it without replacing anything. A file on another
 * file system yields Elsewhere rather than being copied, which leaves the choice to the caller.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/folderfd.h"
#include "platform/paths.h"

namespace kord {

namespace {

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder of the trash, made (for the user alone) when missing.
bool ensureFolder(const std::string& path, std::string& why) {
    // An existing entry is accepted only when it is a folder; a file of that name fails with "not
    // a folder".
    if (mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && isFolder(path))) return true;
    why = path + ": " + (errno == EEXIST ? std::string("not a folder") : std::strerror(errno));
    return false;
}

std::string deletionDate() {
    const CalendarTime c = decodeDateTime(now());
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return text;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as a failure so the loop cannot spin; after a partial write,
        // the loop continues from where it stopped.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The n-th name for `name` in the trash: itself, then "<stem>.n<ext>".
std::string nthName(const std::string& name, int n) {
    if (n == 1) return name;
    const std::string ext = extensionOf(name);
    // The number goes before the extension: "take.wav" with n = 2 gives "take.2.wav", while ".cfg"
    // with n = 3 gives ".cfg.3", since a leading dot is not an extension.
    return name.substr(0, name.size() - ext.size()) + "." + std::to_string(n) + ext;
}

// Moves without replacing a file of the target name (EEXIST then).
int moveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the file system or kernel lacks RENAME_NOREPLACE; any other error is
    // final.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot promise it: the info file already reserved
    // the name, so only a stray file without info can be in the way.
    struct stat st {};
    if (fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Trash Trash::home() {
    Trash t;
    const std::string folder = dataHome() + "/Trash";
    if (!isFolder(folder)) {
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        // A missing trash is created only in a desktop session; its parents get the default mode,
        // and the trash itself is set to 0700 below.
        if (!desktop || !*desktop) {
            t.why_ = "no trash folder " + folder + " and no desktop session";
            return t;
        }
        std::error_code ec;
        if (!makeFolders(folder, ec)) {
            t.why_ = folder + ": " + ec.message();
            return t;
        }
        chmod(folder.c_str(), 0700);
    }
    if (!ensureFolder(folder + "/files", t.why_) || !ensureFolder(folder + "/info", t.why_)) return t;
    t.folder_ = folder;
    return t;
}

std::string Trash::escapePath(const std::string& path) { return percentEncode(path, "/"); }

Trash::Result Trash::put(int dirfd, const std::string& name, const std::string& path,
                         std::string& reason) const {
    reason.clear();
    if (!available()) {
        reason = why_;
        return Result::Failed;
    }
    struct stat file {
    }, trash{};
    // The device of the file itself, not of a link's target, decides below whether a rename can
    // reach the trash.
    if (fstatat(dirfd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        reason = std::strerror(errno);
        return Result::Failed;
    }
    // Never through a link planted in place of a trash folder.
    const UniqueFd files(open((folder_ + "/files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd info(open((folder_ + "/info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Result result = Result::Failed;
    if (!files || !info || fstat(files.get(), &trash) != 0) {
        reason = folder_ + ": " + std::strerror(errno);
    } else if (trash.st_dev != file.st_dev) {
        // A rename cannot cross file systems, so a file on another device is reported as Elsewhere
        // instead of being copied.
        reason = "on another file system than the trash " + folder_;
        result = Result::Elsewhere;
    } else {
        const std::string text =
            "[Trash Info]\nPath=" + escapePath(path) + "\nDeletionDate=" + deletionDate() + "\n";
        for (int n = 1; n <= 10000; ++n) {
            // The info file comes first and reserves the name (the order
            // file managers expect), then the file follows it.
            const std::string trashed = nthName(name, n);
            const std::string infoName = trashed + ".trashinfo";
            int openErr = 0;
            // An existing info file means the name is taken, so the next n is tried, up to 10000
            // in all.
            UniqueFd fd = createExclusive(info.get(), infoName, 0600, openErr);
            if (openErr == EEXIST) continue;
            if (!fd) {
                reason = folder_ + "/info: " + std::strerror(openErr);
                break;
            }
            const bool written = writeAll(fd.get(), text);
            // errno is read before the descriptor is closed, since closing could change it.
            const int writeErr = errno;
            fd.reset();
            if (!written) {
                unlinkat(info.get(), infoName.c_str(), 0);
                reason = folder_ + "/info: " + std::strerror(writeErr);
                break;
            }
            const int err = moveNoReplace(dirfd, name, files.get(), trashed);
            if (err == 0) {
                result = Result::Moved;
                break;
            }
            // A failed move undoes the reservation; EEXIST means a stray file without an info file
            // holds the name, so the next name is tried.
            unlinkat(info.get(), infoName.c_str(), 0);
            if (err == EEXIST) continue;
            reason = std::strerror(err);
            if (err == EXDEV) {
                reason = "on another file system than the trash " + folder_;
                result = Result::Elsewhere;
            }
            break;
        }
        if (result == Result::Failed && reason.empty()) reason = "no free name in the trash";
    }
    return result;
}

}  // namespace kord
