/*
 * Builds the list of drivers from ".driver" files in a set of search folders. DriverFolders
 * gathers those folders, either from KORD_DRIVER_REGISTRY or from the program, install and user
 * folders, plus the library fallback folders. UpdateList scans each folder's driver files in
 * sorted order and keys them by name, ignoring case. It then reads each key's file, leaves out
 * files for another interface version or whose library cannot be found, and records the rest.
 * FList and FNameList grow together, so index i names the same driver in both.
 */
#include "capture_drivers/asiolist.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "capture_drivers/driverapi.h"
#include "core/eventlog.h"
#include "platform/paths.h"

#ifndef KORD_INSTALL_DRIVER_DIR
// Used only when the build does not define its own install folder.
#define KORD_INSTALL_DRIVER_DIR "/usr/local/lib/kord"
#endif

namespace fs = std::filesystem;

namespace kord {
namespace {

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool fileExists(const std::string& p) {
    // The error_code form makes an unreadable path count as absent instead of throwing.
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

std::string normalise(const std::string& p) { return fs::path(p).lexically_normal().string(); }

}  // namespace

std::string programDriverFolder() {
    // For a program folder of /opt/app/bin this gives /opt/app/lib/kord after normalising; an
    // unknown program folder gives "".
    std::string prog = programFolder();
    if (prog.empty()) return {};
    return normalise(prog + "/../lib/kord");
}

std::string installedDriverFolder() { return KORD_INSTALL_DRIVER_DIR; }

std::string userDriverFolder() {
    std::string base;
    // XDG_CONFIG_HOME counts only when it is an absolute path; with HOME unset as well, the result
    // is "/.config/kord/drivers.d".
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        base = x;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/kord/drivers.d";
}

DriverFolders DriverFolders::withFolders(std::vector<std::string> folders) {
    DriverFolders r;
    r.folders = std::move(folders);
    std::string sys = programDriverFolder();
    // Library fallbacks are searched in this order: the program's folder, then the install folder.
    if (!sys.empty()) r.libraryFallbacks.push_back(sys);
    r.libraryFallbacks.push_back(installedDriverFolder());
    return r;
}

DriverFolders DriverFolders::defaults() {
    std::vector<std::string> folders;
    // A non-empty variable replaces the default folders entirely.
    if (const char* env = std::getenv("KORD_DRIVER_REGISTRY"); env && *env) {
        std::string s = env;
        size_t start = 0;
        // The text is split on ':' and empty pieces are dropped, so "a::b:" yields a and b; a
        // piece without a following colon ends the loop.
        while (start <= s.size()) {
            size_t colon = s.find(':', start);
            std::string f = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!f.empty()) folders.push_back(f);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    } else {
        auto add = [&](const std::string& f) {
            if (f.empty()) return;
            for (const auto& have : folders)
                if (normalise(have) == normalise(f)) return;
            folders.push_back(f);
        };
        std::string sys = programDriverFolder();
        if (!sys.empty()) add(sys + "/drivers.d");
        add(installedDriverFolder() + "/drivers.d");
        add(userDriverFolder());
    }
    return withFolders(std::move(folders));
}

TDavAsioDriverDescription::TDavAsioDriverDescription(const std::string& name, const std::string& filename,
                                                     const std::string& driverFile)
    : FName(name), FFilename(filename), FDriverFile(driverFile) {}

TDavAsioDriverList::TDavAsioDriverList() = default;
TDavAsioDriverList::TDavAsioDriverList(DriverFolders folders)
    : hasFolders_(true), folders_(std::move(folders)) {}

const TDavAsioDriverDescription& TDavAsioDriverList::GetItem(int index) const {
    // Unlike the host's errors, a bad index raises std::out_of_range.
    if (index < 0 || index >= Count())
        throw std::out_of_range("Index out of bounds " + std::to_string(index));
    return *FList[static_cast<size_t>(index)];
}

int TDavAsioDriverList::DriverNumberByName(const std::string& name) const {
    std::string n = lower(name);
    // The first name that matches, ignoring case, wins.
    for (size_t i = 0; i < FNameList.size(); ++i)
        if (lower(FNameList[i]) == n) return static_cast<int>(i);
    return -1;
}

void TDavAsioDriverList::UpdateList() {
    FList.clear();
    FNameList.clear();
    const DriverFolders where = hasFolders_ ? folders_ : DriverFolders::defaults();

    // 1. Collect the key names in enumeration order.
    struct Key {
        std::string name, lname, file;
    };
    std::vector<Key> keys;
    for (const auto& folder : where.folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        std::vector<std::string> files;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string fn = it->path().filename().string();
            // A name must end in ".driver" with at least one character before it; hidden files are
            // skipped.
            if (fn.empty() || fn[0] == '.' || fn.size() <= 7 || fn.substr(fn.size() - 7) != ".driver")
                continue;
            std::error_code ec2;
            if (!it->is_regular_file(ec2)) continue;
            files.push_back(fn);
        }
        // Sorting makes the order independent of how the directory lists its entries.
        std::sort(files.begin(), files.end());
        for (const auto& fn : files) {
            std::string path = folder + "/" + fn;
            std::vector<std::pair<std::string, std::string>> entries;
            std::string keyname;
            if (readDriverFile(path, entries)) keyname = driverSetting(entries, "name");
            // Without a "name" setting, the key is the file name minus ".driver".
            if (keyname.empty()) keyname = fn.substr(0, fn.size() - 7);
            std::string lk = lower(keyname);
            auto it = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.lname == lk; });
            // A later file with the same key, even from a later folder, replaces the file but
            // keeps the first position and the first spelling of the name.
            if (it != keys.end())
                it->file = path;
            else
                keys.push_back({keyname, lk, path});
        }
    }

    // 2..6. Each key in turn.
    for (const auto& key : keys) {
        std::vector<std::pair<std::string, std::string>> entries;
        // The file is read again here because only its path was kept in the first pass.
        if (!readDriverFile(key.file, entries)) continue;  // the subkey cannot be opened
        // A file with no "interface" setting is accepted; only a differing value is left out.
        if (const std::string v = driverSetting(entries, "interface");
            !v.empty() && v != std::to_string(KORD_DRIVER_INTERFACE_VERSION)) {
            // Every host reads the list again: the file is named once per process.
            static std::mutex reportedLock;
            static std::set<std::string> reported;
            std::lock_guard g(reportedLock);
            // The key joins the file and the version, so each mismatch is logged once per process.
            if (reported.insert(key.file + "\n" + v).second)
                logevent("Driver file " + key.file + " is for driver interface version " + v +
                         ", this program speaks version " + std::to_string(KORD_DRIVER_INTERFACE_VERSION) +
                         ": driver left out");
            continue;
        }

        std::string lib = driverSetting(entries, "library");
        std::string found;
        if (!lib.empty()) {
            // A relative library is taken from the driver file's folder; the fallbacks are
            // searched by file name only.
            if (lib[0] != '/') lib = folderOf(key.file) + "/" + lib;
            if (fileExists(lib)) {
                found = lib;
            } else {
                for (const auto& dir : where.libraryFallbacks) {
                    std::string cand = dir + "/" + fileNameOf(lib);
                    if (fileExists(cand)) {
                        found = cand;
                        break;
                    }
                }
            }
        }
        if (found.empty()) continue;  // a driver whose library is found nowhere is left out

        std::string name = driverSetting(entries, "description");
        // The "description" setting is the shown name; the key name stands in when it is absent.
        if (name.empty()) name = key.name;
        FList.push_back(std::make_unique<TDavAsioDriverDescription>(name, found, key.file));
        FNameList.push_back(name);
    }
}

}  // namespace kord
