#pragma once
// Paths read back from disk (descriptors, queue files, settings) are not
// trusted: before the recorder deletes, replaces or converts a file such a
// path names, the path must lie inside one of the folders the recorder owns,
// without a ".." step and without a symbolic link leading out of them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folderfd.h"

namespace kord {

// True when a component of `path`, separated by "/" or "\", is "..".
bool hasParentStep(std::string_view path);
// True when `path` starts with a folder separator ("/" or "\").
bool startsAtRoot(std::string_view path);

// Where a file named by stored data stands against the owned folders.
enum class Placement {
    Inside,   // a regular file inside one of the folders
    Missing,  // nothing there (or its folder is gone): nothing to act on
    Refused,  // anything else; `reason` says why
};

// Checks that `path` is absolute, has no ".." step, names a regular file (not
// a link) and that its folder, with every link resolved, is one of `roots` or
// lies below one. Roots are resolved the same way; empty roots are ignored.
Placement placeFile(const std::string& path, const std::vector<std::string>& roots, std::string& reason);

// Deletes `path` when placeFile finds it Inside. The file is removed through
// its folder opened without following links, so a folder swapped for a link
// after the check cannot redirect the deletion. Returns the placement; a
// deletion that fails turns Inside into Refused with the system's reason.
Placement removeFileInside(const std::string& path, const std::vector<std::string>& roots,
                           std::string& reason);

// As removeFileInside, with `act` in place of the removal: it gets the folder
// (opened without following links) and the file's name in it, and returns 0
// or the system's error number (ENOENT: the file was gone).
Placement actOnFileInside(const std::string& path, const std::vector<std::string>& roots, std::string& reason,
                          const std::function<int(int dirfd, const std::string& name)>& act);

// The folder of `path` (whose folder placeFile would find inside `roots`;
// the file itself need not exist), opened from the root it lies in with every
// folder below the root opened without following a link: a folder swapped
// for a link after the check is refused. Invalid, with `reason`, when the
// folder lies elsewhere or cannot be opened.
UniqueFd openFolderOfFileInside(const std::string& path, const std::vector<std::string>& roots,
                                std::string& reason);

}  // namespace kord
