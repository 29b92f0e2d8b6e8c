#pragma once
// Folders of the application and small path helpers.
#include <string>
#include <string_view>
#include <system_error>

namespace kord {

// The data home: $XDG_DATA_HOME when it is absolute, else ~/.local/share.
std::string dataHome();
// dataHome() + "/Tarnwick/KORD/4.0/", with the trailing separator.
std::string baseFolder();
// Folder of the running program (where its drivers and help pages lie).
std::string programFolder();
// Full path of the running program.
std::string programPath();

// Masks and stored paths use the backslash as folder separator;
// paths on disk use "/".
std::string toNativePath(std::string p);
// Folder part of a path ("" when it has none), and the file name part.
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);
// File name without folder and extension.
std::string baseNameOf(const std::string& path);
// The file name's extension with its dot ("" when it has none; a leading dot
// names a hidden file, not an extension).
std::string extensionOf(const std::string& path);
// The path with its extension replaced by `ext`, or `ext` added when it has none.
std::string withExtension(const std::string& path, const std::string& ext);

// Percent-encoding of UTF-8 text: the bytes of "-", ".", "_", "~", digits,
// ASCII letters and those of `alsoKeep` stay, every other byte becomes "%" and
// two upper-case hexadecimal digits.
std::string percentEncode(std::string_view utf8, std::string_view alsoKeep = {});

// Creates the folder and every missing parent. Returns false with `ec` set on
// failure; an existing folder is success.
bool makeFolders(const std::string& folder, std::error_code& ec);

}  // namespace kord
