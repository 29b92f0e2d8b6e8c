/*
 * Finds the application's data and program folders from the environment, and splits, rebuilds and
 * percent-encodes "/"-separated path strings without touching the disk; only makeFolders creates
 * anything. The extension helpers build on one another: extensionOf is what baseNameOf cuts from
 * the file name, and withExtension cuts that back off the full path.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kord {

std::string dataHome() {
    // A relative XDG_DATA_HOME is ignored, and the lookup falls through to HOME and then to the
    // password entry of the real user.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty())
        if (passwd* pw = getpwuid(getuid())) h = pw->pw_dir;
    return h + "/.local/share";
}

std::string baseFolder() { return dataHome() + "/Tarnwick/KORD/4.0/"; }

std::string programPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string programFolder() { return folderOf(programPath()); }

std::string toNativePath(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

std::string folderOf(const std::string& path) {
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return {};
    // A separator only at the front keeps the root: "/a" gives "/", "a" gives "", and "/x/a.txt"
    // gives "/x".
    return pos == 0 ? "/" : path.substr(0, pos);
}

std::string fileNameOf(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string baseNameOf(const std::string& path) {
    std::string f = fileNameOf(path);
    auto dot = f.find_last_of('.');
    // A dot at position 0 is kept, so ".profile" stays whole, while "a.tar.gz" gives "a.tar".
    return dot == std::string::npos || dot == 0 ? f : f.substr(0, dot);
}

std::string extensionOf(const std::string& path) {
    const std::string f = fileNameOf(path);
    return f.substr(baseNameOf(f).size());
}

std::string withExtension(const std::string& path, const std::string& ext) {
    return path.substr(0, path.size() - extensionOf(path).size()) + ext;
}

bool makeFolders(const std::string& folder, std::error_code& ec) {
    ec.clear();
    if (folder.empty()) return true;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    // create_directories reports no error when the path already exists, even as a file, so this
    // check turns a file in the way into not_a_directory.
    if (!std::filesystem::is_directory(folder, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

std::string percentEncode(std::string_view utf8, std::string_view alsoKeep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          c == '-' || c == '.' || c == '_' || c == '~' ||
                          alsoKeep.find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace kord
