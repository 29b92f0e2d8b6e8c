// The driver list: the driver folders and every rule of the scan, the list's
// look-ups, and creating a driver object from its shared object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "capture_drivers/asiolist.h"
#include "capture_drivers/driverloader.h"
#include "platform/paths.h"
#include "testsupport.h"

using namespace kord;
using kord::test::TempDir;
using kord::test::writeText;

namespace {

// Builds the text of a driver file: a comment line, then one "key = value" line for each non-empty
// argument, so passing an empty string leaves that key out altogether. For example entry("A", "",
// "/x.so") gives "# test entry\nname = A\nlibrary = /x.so\n", which has no description line.
std::string entry(const std::string& name, const std::string& description, const std::string& library) {
    std::string s = "# test entry\n";
    if (!name.empty()) s += "name = " + name + "\n";
    if (!description.empty()) s += "description = " + description + "\n";
    if (!library.empty()) s += "library = " + library + "\n";
    return s;
}

// Driver folders of fixtures: sys (system-wide), user, and the two library
// fall-back folders: the program's own driver folder and the installed one.
struct Fixture {
    // Declared before the path members because members are initialised in declaration order, and
    // every path below is built from this folder.
    TempDir dir;
    // sys and user are the scanned driver folders, libs holds the placeholder libraries, and
    // progdir and installdir are the two library fall-backs.
    std::string sys = dir / "sys.d", user = dir / "user.d", libs = dir / "libs", progdir = dir / "program",
                installdir = dir / "installed";
    Fixture() {
        // Creates all five folders so that a scan finds empty folders rather than missing ones.
        for (auto& f : {sys, user, libs, progdir, installdir}) std::filesystem::create_directories(f);
    }
    // The file only has to exist, as the scans below show: its content is no shared object, yet
    // the driver that names it is listed.
    std::string lib(const std::string& name) {
        std::string p = libs + "/" + name;
        writeText(p, "not really a library");
        return p;
    }
    // The order matters: sys is scanned before user, and progdir is tried before installdir when a
    // library path is stale.
    DriverFolders where() {
        DriverFolders r;
        r.folders = {sys, user};
        r.libraryFallbacks = {progdir, installdir};
        return r;
    }
};

}  // namespace

// The scan sorts by file name, so a, b, c is the order. notes.txt lacks the .driver ending and
// .hidden.driver is hidden, so both are skipped. The shown name is the description if there is one
// ("Second Card"), else the name key ("First"), else the file name without its ending ("c").
TEST(AsioDriverList, ScansInFileNameOrderWithDescriptionFallback) {
    Fixture fx;
    writeText(fx.sys + "/b.driver", entry("Second", "Second Card", fx.lib("b.so")));
    writeText(fx.sys + "/a.driver", entry("First", "", fx.lib("a.so")));  // description -> key name
    writeText(fx.sys + "/c.driver", entry("", "", fx.lib("c.so")));       // key name -> file name
    writeText(fx.sys + "/notes.txt", entry("Ignored", "", fx.lib("x.so")));
    writeText(fx.sys + "/.hidden.driver", entry("Hidden", "", fx.lib("h.so")));
    TDavAsioDriverList list(fx.where());
    list.UpdateList();
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"First", "Second Card", "c"}));
    EXPECT_EQ(list.GetItem(0).Name(), "First");
    EXPECT_EQ(list.GetItem(0).Filename(), fx.libs + "/a.so");
    EXPECT_EQ(list.GetItem(0).DriverFile(), fx.sys + "/a.driver");
    // Three drivers give valid indices 0 to 2, so index 3 throws.
    EXPECT_THROW(list.GetItem(3), std::out_of_range);
    // UpdateList starts afresh
    std::filesystem::remove(fx.sys + "/b.driver");
    // After b.driver is removed, b is gone from the new list and a and c close up to indices 0 and
    // 1.
    list.UpdateList();
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"First", "c"}));
}

TEST(AsioDriverList, AFileForAnotherInterfaceVersionIsLeftOutWithALine) {
    Fixture fx;
    // Empties the main queue first, so that the messages counted below come from this test only.
    kord::test::drainMainQueue();
    writeText(fx.sys + "/1.driver",
              entry("One", "", fx.lib("1.so")) + "clsid = {00000000-0000-0000-0000-000000000001}\n");
    writeText(fx.sys + "/2.driver", entry("Old", "", fx.lib("2.so")) + "interface = 1\n");
    writeText(fx.sys + "/3.driver", entry("Three", "", fx.lib("3.so")) + "interface = 2\n");
    TDavAsioDriverList list(fx.where()), again(fx.where());
    list.UpdateList();
    again.UpdateList();  // every host scans the folders: the file is named once
    // The numbers stay consecutive; a file of the first kind (no version) is read as it is.
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(again.DriverNames(), list.DriverNames());
    // Only messages mentioning "interface" are kept. Two lists scanned the same folders, yet
    // exactly one line must name 2.driver and its version 1.
    std::vector<std::string> lines;
    for (const auto& m : kord::test::drainMainQueue())
        if (m.text.find("interface") != std::string::npos) lines.push_back(m.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(fx.sys + "/2.driver"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("version 1"), std::string::npos) << lines[0];
}

TEST(AsioDriverList, StaleLibraryPathFallsBackToTheSystemThenWindowsDirectory) {
    Fixture fx;
    writeText(fx.progdir + "/moved.so", "x");
    writeText(fx.installdir + "/moved.so", "x");
    writeText(fx.installdir + "/onlyinstalled.so", "x");
    writeText(fx.sys + "/a.driver", entry("Moved", "", "/nonexistent/folder/moved.so"));
    writeText(fx.sys + "/b.driver", entry("OnlyInstalled", "", "/old/place/onlyinstalled.so"));
    writeText(fx.sys + "/c.driver", entry("Gone", "", "/old/place/gone.so"));
    writeText(fx.sys + "/d.driver", entry("NoLibrary", "", ""));
    writeText(fx.sys + "/e.driver", entry("Last", "", fx.lib("e.so")));
    TDavAsioDriverList list(fx.where());
    list.UpdateList();
    // A driver whose library is found nowhere is left out; numbers stay consecutive.
    ASSERT_EQ(list.DriverNames(), (std::vector<std::string>{"Moved", "OnlyInstalled", "Last"}));
    EXPECT_EQ(list.GetItem(0).Filename(), fx.progdir + "/moved.so");
    EXPECT_EQ(list.GetItem(1).Filename(), fx.installdir + "/onlyinstalled.so");
    EXPECT_EQ(list.GetItem(2).Filename(), fx.libs + "/e.so");
}

TEST(AsioDriverList, StaleLibraryPathFallsBackToTheProgramsOwnDriverFolder) {
    // The default fall-backs: <program folder>/../lib/kord, where the build puts
    // the drivers (this test program lies in <build>/bin).
    EXPECT_EQ(std::filesystem::path(programDriverFolder()).lexically_normal(),
              std::filesystem::path(KORD_TEST_DRIVER_DIR).lexically_normal());
    TempDir dir;
    writeText(dir / "sig.driver", entry("Signal", "", "/long/gone/libkord_asio_signal.so"));
    // withFolders sets only the scanned folders; the library fall-backs keep their defaults, which
    // is how the stale path below resolves to the program's driver folder.
    TDavAsioDriverList list(DriverFolders::withFolders({dir.path()}));
    list.UpdateList();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(std::filesystem::path(list.GetItem(0).Filename()),
              std::filesystem::path(programDriverFolder()) / "libkord_asio_signal.so");
}

// A relative library path is resolved against the folder of the driver file that names it (sys
// here), not against the working directory.
TEST(AsioDriverList, RelativeLibraryPathIsTakenFromTheDriverFilesFolder) {
    Fixture fx;
    writeText(fx.sys + "/here.so", "x");
    writeText(fx.sys + "/a.driver", entry("Here", "", "here.so"));
    TDavAsioDriverList list(fx.where());
    list.UpdateList();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItem(0).Filename(), fx.sys + "/here.so");
}

TEST(AsioDriverList, SystemFoldersComeFirstAndAUserEntryOverridesItsKeyInPlace) {
    Fixture fx;
    writeText(fx.sys + "/a.driver", entry("Alpha", "System Alpha", fx.lib("a.so")));
    writeText(fx.sys + "/b.driver", entry("Beta", "", fx.lib("b.so")));
    writeText(fx.user + "/0.driver", entry("Mine", "", fx.lib("m.so")));
    writeText(fx.user + "/z.driver", entry("ALPHA", "User Alpha", fx.lib("ua.so")));
    TDavAsioDriverList list(fx.where());
    list.UpdateList();
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"User Alpha", "Beta", "Mine"}));
    EXPECT_EQ(list.GetItem(0).Filename(), fx.libs + "/ua.so");
}

// The search matches the shown name (the description here), not the key. "Card" at 0 and "CARD" at
// 2 both match "card", and the lower index wins. An unknown name gives -1.
TEST(AsioDriverList, DriverNumberByNameIgnoresCaseAndTakesTheFirst) {
    Fixture fx;
    writeText(fx.sys + "/1.driver", entry("k1", "Card", fx.lib("1.so")));
    writeText(fx.sys + "/2.driver", entry("k2", "Other", fx.lib("2.so")));
    writeText(fx.sys + "/3.driver", entry("k3", "CARD", fx.lib("3.so")));
    TDavAsioDriverList list(fx.where());
    list.UpdateList();
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.DriverNumberByName("card"), 0);
    EXPECT_EQ(list.DriverNumberByName("CARD"), 0);
    EXPECT_EQ(list.DriverNumberByName("oThEr"), 1);
    EXPECT_EQ(list.DriverNumberByName("none"), -1);
}

TEST(AsioDriverList, MissingFoldersMeanNoDrivers) {
    // A folder that does not exist is no error; it just adds nothing.
    TDavAsioDriverList list(DriverFolders::withFolders({"/nonexistent/kord/drivers.d"}));
    list.UpdateList();
    EXPECT_EQ(list.Count(), 0);
}

TEST(AsioDriverFolders, DefaultFoldersAndTheOverride) {
    // testmain points XDG_CONFIG_HOME at a temporary folder.
    unsetenv("KORD_DRIVER_REGISTRY");
    // With the override unset, the list has the program's drivers.d first and the user's config
    // folder last, and the program's driver folder is the first library fall-back.
    DriverFolders r = DriverFolders::defaults();
    ASSERT_GE(r.folders.size(), 2u);
    EXPECT_EQ(r.folders.front(), programDriverFolder() + "/drivers.d");
    EXPECT_EQ(r.folders.back(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/kord/drivers.d");
    EXPECT_EQ(r.libraryFallbacks.front(), programDriverFolder());

    // The override is split at colons and replaces the scanned folders entirely. It is unset again
    // afterwards so that later tests see the defaults.
    setenv("KORD_DRIVER_REGISTRY", "/a/b:/c/d", 1);
    r = DriverFolders::defaults();
    EXPECT_EQ(r.folders, (std::vector<std::string>{"/a/b", "/c/d"}));
    unsetenv("KORD_DRIVER_REGISTRY");
}

// The build's drivers are where programs look for them; the signal driver, a
// card of test tones, is among the available ones and not enabled, so it can
// never record in place of a missing card.
TEST(AsioDriverFolders, TheBuildInstallsItsDriversWhereProgramsFindThem) {
    // Unset so that a default-constructed list scans the default folders, which must not contain
    // the signal driver.
    unsetenv("KORD_DRIVER_REGISTRY");
    TDavAsioDriverList list;
    list.UpdateList();
    EXPECT_LT(list.DriverNumberByName("KORD Signal Generator"), 0);
    // Only the drivers-available folder lists it, and the library it names must exist on disk.
    TDavAsioDriverList available(DriverFolders::withFolders({programDriverFolder() + "/drivers-available"}));
    available.UpdateList();
    int sig = available.DriverNumberByName("KORD Signal Generator");
    ASSERT_GE(sig, 0);
    EXPECT_EQ(std::filesystem::path(available.GetItem(sig).Filename()).filename(), "libkord_asio_signal.so");
    EXPECT_TRUE(std::filesystem::exists(available.GetItem(sig).Filename()));
}

namespace {
// Both callbacks ignore their arguments, so an opened driver runs without reporting anywhere;
// every other member stays value-initialised.
kord_host silentHost() {
    kord_host h{};
    h.period = [](void*, const void* const*, int32_t) {};
    h.notify = [](void*, int32_t, double) {};
    return h;
}
}  // namespace

TEST(DriverInstance, OpensADriverFromItsSharedObject) {
    TempDir dir;
    // The extra keys after the entry are read by the signal driver itself: three inputs, each of
    // type Int16LSB.
    writeText(dir / "sig.driver",
              entry("Sig", "", std::string(KORD_TEST_DRIVER_DIR) + "/libkord_asio_signal.so") +
                  "inputs = 3\nsampletype = Int16LSB\n");
    TDavAsioDriverList list(DriverFolders::withFolders({dir.path()}));
    list.UpdateList();
    ASSERT_EQ(list.Count(), 1);
    std::string err;
    auto drv = TDriverInstance::open(list.GetItem(0), silentHost(), err);
    ASSERT_TRUE(drv) << err;
    // Calls go straight through the driver's function table, with no host in between.
    EXPECT_EQ(drv->ops().input_count(drv->driver()), 3);
    kord_input info{};
    EXPECT_EQ(drv->ops().input(drv->driver(), 0, &info), 0);
    EXPECT_EQ(info.type, ASIOSTInt16LSB);
    // Index 3 is one past the last of three inputs, so input() returns non-zero.
    EXPECT_NE(drv->ops().input(drv->driver(), 3, &info), 0);
    drv.reset();  // closes the instance
}

// Libraries that are no driver of this interface are refused with a line
// naming the file and what it speaks; nothing of them is called.
TEST(DriverInstance, ALibraryOfAnotherInterfaceOrNoneIsRefusedByName) {
    TempDir dir;
    // An existing file that is no ELF object, so it fails to load rather than failing to be found.
    writeText(dir / "junk.so", "this is not an ELF object");
    const std::string fixtures = KORD_TEST_FIXTURE_DRIVER_DIR;
    const struct {
        std::string library;
        std::string says;  // empty: only that it failed
    } cases[] = {
        {dir / "junk.so", ""},
        {dir / "missing.so", ""},
        {"libm.so.6", "libm.so.6 speaks no driver interface"},
        {fixtures + "/libkord_test_driver_v1.so",
         "libkord_test_driver_v1.so speaks driver interface version 1"},
        {fixtures + "/libkord_test_driver_v3.so",
         "libkord_test_driver_v3.so speaks driver interface version 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        std::string err;
        EXPECT_FALSE(TDriverInstance::open(TDavAsioDriverDescription("X", c.library), silentHost(), err));
        EXPECT_FALSE(err.empty());
        // Checks only that the message contains the expected text, so further wording around it
        // may change.
        if (!c.says.empty()) EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}
