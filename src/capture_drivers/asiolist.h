#pragma once
// The driver list: the installed drivers, read from the driver files of the
// driver folders.
//
// Driver files
// ------------
// A driver folder holds one small text file per driver, named "<anything>.driver",
// of "key = value" lines ('#' or ';' starts a comment line; keys are matched
// without regard to letter case):
//
//     name        = KORD Signal       the key name (default: the file name without ".driver")
//     description = KORD Signal Card  the display name (default: the key name)
//     library     = /usr/lib/kord/libkord_asio_signal.so      the shared object
//     interface   = 2                 driver interface version (optional)
//
// Further keys belong to the driver, which reads its own file (its open is
// given the path). A relative library path is taken from the driver file's
// folder. A file that names another interface version than this program's
// (KORD_DRIVER_INTERFACE_VERSION) is left out with one log line naming the
// file and the version; the library itself says its version when opened.
//
// Folders, scanned in this order (DriverFolders::defaults()):
//   1. $KORD_DRIVER_REGISTRY, a ':'-separated list of folders: when set and not
//      empty it replaces all of the following (tests use it for fixture folders);
//   2. the program's own driver folder <program folder>/../lib/kord/drivers.d
//      (build/lib/kord/drivers.d for programs run from the build tree);
//   3. the installed system-wide folder <install prefix>/lib/kord/drivers.d;
//   4. the per-user folder $XDG_CONFIG_HOME/kord/drivers.d (default
//      ~/.config/kord/drivers.d).
// Within a folder the files are taken in ascending byte order of their names.
// A key name met again in a later folder (letter case ignored) replaces the
// earlier entry at the earlier entry's position: the user's file overrides a
// system entry of the same key name. The resulting order of key names is the
// order of the driver list, and so of the card numbers.
//
// Library fall-backs: when no file exists at the library path, the file name
// is tried in <program folder>/../lib/kord and then in <install prefix>/lib/kord.
//
// Threads: a list is built and read on one thread (the thread owning the host).
#include <memory>
#include <string>
#include <vector>

#include "capture_drivers/driverfile.h"

namespace kord {

// Where the driver files are; see the header comment.
struct DriverFolders {
    std::vector<std::string> folders;           // scanned in order
    std::vector<std::string> libraryFallbacks;  // the program's driver folder, then the installed one
    static DriverFolders defaults();
    // Given folders, with the default library fall-backs.
    static DriverFolders withFolders(std::vector<std::string> folders);
};

// The default folders, each alone (for install rules, documentation and tests).
std::string programDriverFolder();    // <program folder>/../lib/kord, normalised
std::string installedDriverFolder();  // <install prefix>/lib/kord
std::string userDriverFolder();       // $XDG_CONFIG_HOME/kord/drivers.d

class TDavAsioDriverDescription {
public:
    TDavAsioDriverDescription(const std::string& name, const std::string& filename,
                              const std::string& driverFile = {});
    const std::string& Name() const { return FName; }
    const std::string& Filename() const { return FFilename; }
    // The driver file the entry came from (handed to the driver's factory).
    const std::string& DriverFile() const { return FDriverFile; }

private:
    std::string FName;
    std::string FFilename;
    std::string FDriverFile;
};

class TDavAsioDriverList {
public:
    // An empty list reading the given driver folders (default: DriverFolders::defaults()
    // taken when UpdateList runs).
    TDavAsioDriverList();
    explicit TDavAsioDriverList(DriverFolders folders);

    // Frees all descriptions and scans the driver folders.
    void UpdateList();

    int Count() const { return static_cast<int>(FList.size()); }
    const TDavAsioDriverDescription& GetItem(int index) const;
    const std::vector<std::string>& DriverNames() const { return FNameList; }
    // First driver whose name equals `name` without regard to letter case; -1 when none.
    int DriverNumberByName(const std::string& name) const;

private:
    bool hasFolders_ = false;
    DriverFolders folders_;
    std::vector<std::string> FNameList;
    std::vector<std::unique_ptr<TDavAsioDriverDescription>> FList;
};

}  // namespace kord
