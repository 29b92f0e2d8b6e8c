/*
 * Decides whether a path read from stored data may be acted on. placeFile checks the path's form
 * and its lstat result and resolves its folder against each root. openFolderOfFileInside then
 * reopens that folder, descriptor by descriptor, from the best-matching root. actOnFileInside runs
 * both checks before handing the folder descriptor and the file name to a callback, such as the
 * unlink in removeFileInside. Every root is resolved anew on each call.
 */
#include "platform/safepath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/paths.h"

namespace kord {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The folder with every link and "." resolved; empty when it does not exist.
std::string realFolder(const std::string& folder, int& err) {
    // realpath allocates its result with malloc; the unique_ptr frees it on every return.
    std::unique_ptr<char, decltype(&std::free)> r(realpath(folder.c_str(), nullptr), &std::free);
    err = r ? 0 : errno;
    return r ? std::string(r.get()) : std::string();
}

bool within(const std::string& real, const std::string& root) {
    if (root == "/") return true;
    // The match must end at a folder boundary: "/rec/a" is within "/rec", but "/records" is not.
    return real.compare(0, root.size(), root) == 0 &&
           (real.size() == root.size() || real[root.size()] == '/');
}

}  // namespace

bool hasParentStep(std::string_view path) {
    size_t start = 0;
    // Running the loop to i == size closes the last component too: "a/.." and "a\..\b" are true,
    // while "a/..b" is false.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (path.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

bool startsAtRoot(std::string_view path) { return !path.empty() && isSeparator(path.front()); }

Placement placeFile(const std::string& path, const std::vector<std::string>& roots, std::string& reason) {
    reason.clear();
    if (path.empty() || path.front() != '/') {
        reason = "not an absolute path";
        return Placement::Refused;
    }
    if (hasParentStep(path)) {
        reason = "the path has a \"..\" component";
        return Placement::Refused;
    }
    struct stat st {};
    // lstat, not stat, is used so that a link standing in the file's own place is reported as a
    // link rather than followed.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Placement::Missing;
        reason = std::strerror(errno);
        return Placement::Refused;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = "a symbolic link";
        return Placement::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return Placement::Refused;
    }
    int err = 0;
    // Only the folder is resolved, so links in the folder part are followed before the roots are
    // compared.
    const std::string real = realFolder(folderOf(path), err);
    if (real.empty()) {
        if (err == ENOENT) return Placement::Missing;
        reason = std::strerror(err);
        return Placement::Refused;
    }
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        int rootErr = 0;
        const std::string realRoot = realFolder(root, rootErr);
        if (!realRoot.empty() && within(real, realRoot)) return Placement::Inside;
    }
    reason = "outside the recording folders";
    return Placement::Refused;
}

Placement removeFileInside(const std::string& path, const std::vector<std::string>& roots,
                           std::string& reason) {
    return actOnFileInside(path, roots, reason, [](int dir, const std::string& name) {
        // An ENOENT from unlinkat means the file vanished after the checks, and actOnFileInside
        // turns it into Missing.
        return unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    });
}

UniqueFd openFolderOfFileInside(const std::string& path, const std::vector<std::string>& roots,
                                std::string& reason) {
    reason.clear();
    if (path.empty() || path.front() != '/' || hasParentStep(path)) {
        reason = "not an absolute path without a \"..\" component";
        return {};
    }
    int err = 0;
    const std::string real = realFolder(folderOf(path), err);
    std::string best;
    for (const std::string& root : roots) {
        if (root.empty()) continue;
        int rootErr = 0;
        const std::string realRoot = realFolder(root, rootErr);
        // Of nested roots, the longest match wins, which leaves the fewest folders to open one by
        // one below it.
        if (!realRoot.empty() && within(real, realRoot) && realRoot.size() > best.size()) best = realRoot;
    }
    if (real.empty() || best.empty()) {
        reason = real.empty() ? std::strerror(err) : "outside the recording folders";
        return {};
    }
    // Both resolved: no link lies between the root and the folder, unless one
    // was put there since.
    UniqueFd root = openUserFolder(best, false, err);
    // With "/" as the root, the whole resolved folder is walked; otherwise only the part after the
    // root is walked, which is "" when the folder is the root itself.
    UniqueFd dir =
        root ? walkBelow(root.get(), best == "/" ? real : real.substr(best.size()), false, err) : UniqueFd();
    if (!dir) reason = err == ELOOP ? "a symbolic link in its folder" : std::strerror(err);
    return dir;
}

Placement actOnFileInside(const std::string& path, const std::vector<std::string>& roots, std::string& reason,
                          const std::function<int(int dirfd, const std::string& name)>& act) {
    Placement p = placeFile(path, roots, reason);
    if (p != Placement::Inside) return p;
    UniqueFd folder = openFolderOfFileInside(path, roots, reason);
    // The folder can vanish between placeFile and this open; that error text is read as Missing.
    if (!folder) return reason == std::strerror(ENOENT) ? Placement::Missing : Placement::Refused;
    const int dir = folder.get();
    const std::string name = fileNameOf(path);
    struct stat st {};
    Placement result = Placement::Inside;
    // The name is checked again through the opened folder without following links, because the
    // file placeFile saw may have been replaced since.
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result = errno == ENOENT ? Placement::Missing : Placement::Refused;
        if (result == Placement::Refused) reason = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        result = Placement::Refused;
    } else if (const int err = act(dir, name); err != 0) {
        result = err == ENOENT ? Placement::Missing : Placement::Refused;
        if (result == Placement::Refused) reason = std::strerror(err);
    }
    return result;
}

}  // namespace kord
