// The driver list: the driver registry folders and every rule of the scan, the list's
// look-ups, and creating a driver object from its shared object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "capture_asio/asiolist.h"
#include "capture_asio/driverloader.h"
#include "platform/paths.h"
#include "testsupport.h"

using namespace kord;
using kord::test::TempDir;
using kord::test::writeText;

namespace {

// The three GUIDs are in registry brace form; kGuidC mixes lower- and upper-case hex, so parsing
// accepts both and toString is seen to upper-case.
const char* kGuidA = "{11111111-2222-3333-4444-555555555555}";
const char* kGuidB = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const char* kGuidC = "{01234567-89ab-cdef-0123-456789ABCDEF}";

// An empty argument leaves its key out, which lets tests build entries with no name, description,
// clsid or library. Every entry starts with a '#' line, so each scan here reads past a comment.
std::string entry(const std::string& name, const std::string& description, const std::string& clsid,
                  const std::string& library) {
    std::string s = "# test entry\n";
    if (!name.empty()) s += "name = " + name + "\n";
    if (!description.empty()) s += "description = " + description + "\n";
    if (!clsid.empty()) s += "clsid = " + clsid + "\n";
    if (!library.empty()) s += "library = " + library + "\n";
    return s;
}

// A registry of fixture folders: sys (system-wide), user, and the two library
// fall-back folders: the program's own driver folder and the installed one.
struct Fixture {
    // dir is declared before the folder strings, so it exists when they are built from its path.
    TempDir dir;
    std::string sys = dir / "sys.d", user = dir / "user.d", libs = dir / "libs", progdir = dir / "program",
                installdir = dir / "installed";
    Fixture() {
        for (auto& f : {sys, user, libs, progdir, installdir}) std::filesystem::create_directories(f);
    }
    // Only a placeholder file is written: the scan needs the library to exist, not to be loadable.
    std::string lib(const std::string& name) {
        std::string p = libs + "/" + name;
        writeText(p, "not really a library");
        return p;
    }
    // Folders are scanned in the order given, system before user; fall-backs are tried program
    // folder first, then installed.
    TAsioRegistry registry() {
        TAsioRegistry r;
        r.folders = {sys, user};
        r.libraryFallbacks = {progdir, installdir};
        return r;
    }
};

}  // namespace

TEST(AsioGuid, ParsesOnlyTheRegistryForm) {
    TGuid g = TGuid::parse(kGuidC);
    // Byte 0 comes from the first hex pair and byte 15 from the last, so the bytes follow the text
    // order.
    EXPECT_EQ(g.bytes[0], 0x01);
    EXPECT_EQ(g.bytes[15], 0xEF);
    EXPECT_EQ(g.toString(), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(TGuid::parse(g.toString()), g);
    // Each rejected form differs in one way: missing braces, one digit short, a non-hex digit,
    // hyphens misplaced, empty, braces alone, or underscores as separators.
    for (const char* bad :
         {"01234567-89ab-cdef-0123-456789abcdef", "{01234567-89ab-cdef-0123-456789abcde}",
          "{01234567-89ab-cdef-0123-456789abcdeg}", "{0123456789ab-cdef-0123-456789abcdef0}", "", "{}",
          "{01234567_89ab_cdef_0123_456789abcdef}"}) {
        EXPECT_THROW(TGuid::parse(bad), EConvertError) << bad;
    }
    // The description's first argument is parsed as a GUID, so a non-GUID makes the constructor
    // throw.
    EXPECT_THROW(TDavAsioDriverDescription("nope", "n", "f"), EConvertError);
}

TEST(AsioDriverList, ScansInFileNameOrderWithDescriptionFallback) {
    Fixture fx;
    writeText(fx.sys + "/b.driver", entry("Second", "Second Card", kGuidB, fx.lib("b.so")));
    // With no description the displayed name is the key name ("First"); with neither, as in
    // c.driver, it is the file name without ".driver".
    writeText(fx.sys + "/a.driver", entry("First", "", kGuidA, fx.lib("a.so")));  // description -> key name
    writeText(fx.sys + "/c.driver", entry("", "", kGuidC, fx.lib("c.so")));       // key name -> file name
    // Only files ending in ".driver" count, and hidden ones are skipped even with that ending.
    writeText(fx.sys + "/notes.txt", entry("Ignored", "", kGuidC, fx.lib("x.so")));
    writeText(fx.sys + "/.hidden.driver", entry("Hidden", "", kGuidC, fx.lib("h.so")));
    TDavAsioDriverList list(fx.registry());
    list.UpdateList();
    ASSERT_EQ(list.Count(), 3);
    // The files were written b, a, c, but the list follows file-name order a, b, c.
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"First", "Second Card", "c"}));
    EXPECT_EQ(list.GetItem(0).Name(), "First");
    EXPECT_EQ(list.GetItem(0).Guid(), TGuid::parse(kGuidA));
    EXPECT_EQ(list.GetItem(0).Filename(), fx.libs + "/a.so");
    EXPECT_EQ(list.GetItem(0).RegistryFile(), fx.sys + "/a.driver");
    EXPECT_EQ(list.GetItem(1).Guid(), TGuid::parse(kGuidB));
    // Three items, so index 3 is the first out of range.
    EXPECT_THROW(list.GetItem(3), std::out_of_range);
    // UpdateList starts afresh
    std::filesystem::remove(fx.sys + "/b.driver");
    list.UpdateList();
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"First", "c"}));
}

TEST(AsioDriverList, EmptyClsidIsSkippedAndNumbersStayConsecutive) {
    Fixture fx;
    writeText(fx.sys + "/1.driver", entry("One", "", kGuidA, fx.lib("1.so")));
    // A missing clsid key and an empty "clsid =" line are both skipped without ending the scan.
    writeText(fx.sys + "/2.driver", entry("NoClsid", "", "", fx.lib("2.so")));
    writeText(fx.sys + "/3.driver", "name = EmptyClsid\nclsid =\nlibrary = " + fx.lib("3.so") + "\n");
    writeText(fx.sys + "/4.driver", entry("Four", "", kGuidB, fx.lib("4.so")));
    TDavAsioDriverList list(fx.registry());
    list.UpdateList();
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"One", "Four"}));
    // "Four" comes fourth in file order, yet it gets number 1 because the skipped entries leave no
    // holes.
    EXPECT_EQ(list.DriverNumberByName("Four"), 1);
}

TEST(AsioDriverList, StaleLibraryPathFallsBackToTheSystemThenWindowsDirectory) {
    Fixture fx;
    writeText(fx.progdir + "/moved.so", "x");
    writeText(fx.installdir + "/moved.so", "x");
    writeText(fx.installdir + "/onlyinstalled.so", "x");
    // Only the file name of a stale path is kept and looked up in each fall-back folder in turn.
    // moved.so exists in both, and the program folder wins.
    writeText(fx.sys + "/a.driver", entry("Moved", "", kGuidA, "/nonexistent/folder/moved.so"));
    writeText(fx.sys + "/b.driver", entry("OnlyInstalled", "", kGuidB, "/old/place/onlyinstalled.so"));
    // Neither "Gone", found in no folder, nor "NoLibrary", with no path at all, ends the scan;
    // "Last" still follows them.
    writeText(fx.sys + "/c.driver", entry("Gone", "", kGuidC, "/old/place/gone.so"));
    writeText(fx.sys + "/d.driver", entry("NoLibrary", "", kGuidC, ""));
    writeText(fx.sys + "/e.driver", entry("Last", "", kGuidC, fx.lib("e.so")));
    TDavAsioDriverList list(fx.registry());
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
    writeText(dir / "sig.driver", entry("Signal", "", kGuidA, "/long/gone/libkord_asio_signal.so"));
    TDavAsioDriverList list(TAsioRegistry::withFolders({dir.path()}));
    list.UpdateList();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(std::filesystem::path(list.GetItem(0).Filename()),
              std::filesystem::path(programDriverFolder()) / "libkord_asio_signal.so");
}

TEST(AsioDriverList, RelativeLibraryPathIsTakenFromTheRegistryFilesFolder) {
    Fixture fx;
    writeText(fx.sys + "/here.so", "x");
    // A relative library path is resolved against the folder holding the .driver file.
    writeText(fx.sys + "/a.driver", entry("Here", "", kGuidA, "here.so"));
    TDavAsioDriverList list(fx.registry());
    list.UpdateList();
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItem(0).Filename(), fx.sys + "/here.so");
}

TEST(AsioDriverList, InvalidClsidEndsTheScanKeepingTheDriversBeforeIt) {
    Fixture fx;
    writeText(fx.sys + "/1.driver", entry("One", "", kGuidA, fx.lib("1.so")));
    writeText(fx.sys + "/2.driver", entry("Two", "", kGuidB, fx.lib("2.so")));
    writeText(fx.sys + "/3.driver", entry("Bad", "", "not-a-guid", fx.lib("3.so")));
    writeText(fx.sys + "/4.driver", entry("Four", "", kGuidC, fx.lib("4.so")));
    writeText(fx.user + "/5.driver", entry("Five", "", kGuidC, fx.lib("5.so")));
    TDavAsioDriverList list(fx.registry());
    // The bad clsid throws out of UpdateList, but the list keeps what was read before it; Four and
    // the user folder's Five are never reached.
    EXPECT_THROW(list.UpdateList(), EConvertError);
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"One", "Two"}));
}

TEST(AsioDriverList, SystemFoldersComeFirstAndAUserEntryOverridesItsKeyInPlace) {
    Fixture fx;
    writeText(fx.sys + "/a.driver", entry("Alpha", "System Alpha", kGuidA, fx.lib("a.so")));
    writeText(fx.sys + "/b.driver", entry("Beta", "", kGuidB, fx.lib("b.so")));
    writeText(fx.user + "/0.driver", entry("Mine", "", kGuidC, fx.lib("m.so")));
    // The key name matches "Alpha" regardless of case, so this user entry replaces the system one
    // at index 0 instead of being appended. "Mine", a new key, goes at the end even though its
    // file sorts first.
    writeText(fx.user + "/z.driver", entry("ALPHA", "User Alpha", kGuidA, fx.lib("ua.so")));
    TDavAsioDriverList list(fx.registry());
    list.UpdateList();
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"User Alpha", "Beta", "Mine"}));
    EXPECT_EQ(list.GetItem(0).Filename(), fx.libs + "/ua.so");
}

TEST(AsioDriverList, DriverNumberByNameIgnoresCaseAndTakesTheFirst) {
    Fixture fx;
    writeText(fx.sys + "/1.driver", entry("k1", "Card", kGuidA, fx.lib("1.so")));
    writeText(fx.sys + "/2.driver", entry("k2", "Other", kGuidB, fx.lib("2.so")));
    writeText(fx.sys + "/3.driver", entry("k3", "CARD", kGuidC, fx.lib("3.so")));
    TDavAsioDriverList list(fx.registry());
    list.UpdateList();
    ASSERT_EQ(list.Count(), 3);
    // The look-up matches the displayed name case-insensitively; "Card" and "CARD" both exist, and
    // the lower index is returned.
    EXPECT_EQ(list.DriverNumberByName("card"), 0);
    EXPECT_EQ(list.DriverNumberByName("CARD"), 0);
    EXPECT_EQ(list.DriverNumberByName("oThEr"), 1);
    EXPECT_EQ(list.DriverNumberByName("none"), -1);
}

TEST(AsioDriverList, MissingFoldersMeanNoDrivers) {
    // A folder that does not exist yields an empty list, not an exception.
    TDavAsioDriverList list(TAsioRegistry::withFolders({"/nonexistent/kord/drivers.d"}));
    list.UpdateList();
    EXPECT_EQ(list.Count(), 0);
}

TEST(AsioDriverRegistry, DefaultFoldersAndTheOverride) {
    // testmain points XDG_CONFIG_HOME at a temporary folder.
    unsetenv("KORD_DRIVER_REGISTRY");
    TAsioRegistry r = TAsioRegistry::defaults();
    ASSERT_GE(r.folders.size(), 2u);
    EXPECT_EQ(r.folders.front(), programDriverFolder() + "/drivers.d");
    EXPECT_EQ(r.folders.back(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/kord/drivers.d");
    EXPECT_EQ(r.libraryFallbacks.front(), programDriverFolder());

    // The override is a colon-separated list that replaces the folders entirely. It is unset again
    // afterwards so later tests see the defaults.
    setenv("KORD_DRIVER_REGISTRY", "/a/b:/c/d", 1);
    r = TAsioRegistry::defaults();
    EXPECT_EQ(r.folders, (std::vector<std::string>{"/a/b", "/c/d"}));
    unsetenv("KORD_DRIVER_REGISTRY");
}

// The build's drivers are where programs look for them; the signal driver, a
// card of test tones, is among the available ones and not enabled, so it can
// never record in place of a missing card.
TEST(AsioDriverRegistry, TheBuildInstallsItsDriversWhereProgramsFindThem) {
    unsetenv("KORD_DRIVER_REGISTRY");
    TDavAsioDriverList list;
    list.UpdateList();
    // A negative number means the default registry does not list the signal driver.
    EXPECT_LT(list.DriverNumberByName("KORD Signal Generator"), 0);
    TDavAsioDriverList available(TAsioRegistry::withFolders({programDriverFolder() + "/drivers-available"}));
    available.UpdateList();
    int sig = available.DriverNumberByName("KORD Signal Generator");
    ASSERT_GE(sig, 0);
    EXPECT_EQ(std::filesystem::path(available.GetItem(sig).Filename()).filename(), "libkord_asio_signal.so");
    EXPECT_TRUE(std::filesystem::exists(available.GetItem(sig).Filename()));
}

TEST(AsioStdCall, CreatesADriverFromItsSharedObject) {
    TempDir dir;
    writeText(dir / "sig.driver",
              entry("Sig", "", kGuidA, std::string(KORD_TEST_DRIVER_DIR) + "/libkord_asio_signal.so") +
                  "inputs = 3\nsampletype = Int16LSB\n");
    TDavAsioDriverList list(TAsioRegistry::withFolders({dir.path()}));
    list.UpdateList();
    ASSERT_EQ(list.Count(), 1);
    std::unique_ptr<IStdCallAsio> drv;
    ASSERT_TRUE(CreateAsioDriver(list.GetItem(0), drv));
    ASSERT_TRUE(drv);
    // Init reports success as 1, while the other calls report ASE_OK.
    EXPECT_EQ(drv->Init(nullptr), 1);
    int32_t in = 0, out = 0;
    EXPECT_EQ(drv->GetChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 3);
    TAsioChannelInfo info{};
    info.channel = 0;
    info.isInput = 1;
    EXPECT_EQ(drv->GetChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt16LSB);
    drv.reset();  // releases the driver
}

TEST(AsioStdCall, AnyFailureCountsAsFailure) {
    TempDir dir;
    writeText(dir / "junk.so", "this is not an ELF object");
    std::unique_ptr<IStdCallAsio> drv;
    std::string err;
    // Three failures are covered: a file that is not a shared object, a real one without the
    // factory symbol, and a missing file. Each returns false, leaves drv empty, and fills err when
    // asked.
    EXPECT_FALSE(CreateAsioDriver(TDavAsioDriverDescription(kGuidA, "Junk", dir / "junk.so"), drv, &err));
    EXPECT_FALSE(drv);
    EXPECT_FALSE(err.empty());
    // A real shared object without the factory.
    EXPECT_FALSE(CreateAsioDriver(TDavAsioDriverDescription(kGuidA, "Libm", "libm.so.6"), drv, &err));
    EXPECT_NE(err.find("kord_asio_create_driver"), std::string::npos) << err;
    EXPECT_FALSE(CreateAsioDriver(TDavAsioDriverDescription(kGuidA, "Missing", dir / "missing.so"), drv));
    bool ok = true;
    // Constructing the driver object directly reports failure through the ok out-parameter instead
    // of throwing.
    TStdCallAsio direct(TGuid::parse(kGuidA), dir / "missing.so", "", ok);
    EXPECT_FALSE(ok);
}
