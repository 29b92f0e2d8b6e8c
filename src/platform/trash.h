#pragma once
// The user's trash as freedesktop.org desktops keep it: the home trash
// $XDG_DATA_HOME/Trash, by default ~/.local/share/Trash, holds each trashed
// file in "files" and beside it, in "info", a "<name>.trashinfo" that says
// where the file was and when it was trashed, so a file manager lists it and
// can put it back.
//
// Only the home trash is used. A file on another file system is not copied
// across (recordings are large, and a copy is no longer the file that was
// there); the trashes at the top of other file systems are not created
// either. Nor is a trash made where no desktop keeps one: on a recorder
// without a desktop nobody would ever empty it, and deleting would no
// longer free any space.
//
// Threads: any.
#include <string>

namespace kord {

class Trash {
public:
    // The home trash when the desktop keeps one: its folder exists, or a
    // desktop session runs (XDG_CURRENT_DESKTOP is set) and it can be made.
    // Otherwise an unavailable trash whose why() says why.
    static Trash home();

    bool available() const { return !folder_.empty(); }
    // The trash folder (with "files" and "info" in it); empty when unavailable.
    const std::string& folder() const { return folder_; }
    const std::string& why() const { return why_; }

    enum class Result {
        Moved,      // the file is in the trash
        Elsewhere,  // not moved: it is on another file system than the trash
        Failed,     // not moved; `reason` says why
    };
    // Moves the file `name` of the folder open as `dirfd`, whose full path is
    // `path`, into the trash, under its own name or, when the trash holds
    // that name already, "<stem>.2<ext>", "<stem>.3<ext>"... The deletion
    // date is the clock's local time. Nothing changes unless it is Moved.
    Result put(int dirfd, const std::string& name, const std::string& path, std::string& reason) const;

    // "%"-escapes what a trash info's Path may not hold as it is (everything
    // but letters, digits, "/" and "-._~").
    static std::string escapePath(const std::string& path);

private:
    std::string folder_, why_;
};

}  // namespace kord
