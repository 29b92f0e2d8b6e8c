// What `cmake --install` puts down works where it lands: installed under a
// temporary DESTDIR the program answers --version and records from the
// installed signal driver; installed under a temporary prefix its systemd
// units pass `systemd-analyze verify`.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "process.h"
#include "testsupport.h"

using namespace kord::test;
namespace fs = std::filesystem;

TEST(Install, TheInstalledProgramRunsAndRecordsFromItsInstalledDrivers) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root(), dest = root + "/dest";
    std::string out;
    ASSERT_EQ(run({"cmake", "--install", KORD_BUILD_DIR, "--prefix", "/usr/local"}, &out, {{"DESTDIR", dest}}), 0)
        << out;
    const std::string prefix = dest + "/usr/local";
    for (const char* f : {"/bin/kordasio", "/lib/kord/libkord_asio_signal.so", "/lib/kord/drivers-available/signal.driver",
                          "/share/kord/help/index.html", "/share/man/man1/kordasio.1",
                          "/share/applications/kordasio.desktop", "/share/icons/hicolor/scalable/apps/kordasio.svg",
                          "/lib/systemd/system/kordasio.service", "/lib/systemd/user/kordasio.service"})
        EXPECT_TRUE(fs::exists(prefix + f)) << f;
#ifdef KORD_WINDOWED
    // Beside the recorder, where it hands over to its windows on a desktop.
    EXPECT_TRUE(fs::exists(prefix + "/bin/kordasio-window"));
#endif
    const std::string program = prefix + "/bin/kordasio";
    ASSERT_EQ(run({program, "--version"}, &out), 0);
    EXPECT_EQ(out.rfind("kordasio 4.", 0), 0u) << out;

    // The signal driver is installed but not enabled; the user enables it by
    // copying its file into their own driver folder. Only the installed
    // driver files are read (their libraries are found beside the installed
    // program, as the files name /usr/local, which is not there).
    EXPECT_FALSE(fs::exists(prefix + "/lib/kord/drivers.d/signal.driver"));
    fs::create_directories(root + "/config/kord/drivers.d");
    fs::copy_file(prefix + "/lib/kord/drivers-available/signal.driver", root + "/config/kord/drivers.d/signal.driver");
    const std::string log = root + "/rec.out", data = root + "/data";
    Process rec({program, "--headless", "--record", "--data-dir", data},
                {{"KORD_DRIVER_REGISTRY", ""}, {"XDG_CONFIG_HOME", root + "/config"}}, log);
    ASSERT_TRUE(waitUntil([&] { return readText(log).find("Stop with Ctrl+C") != std::string::npos; },
                          std::chrono::seconds(20)))
        << readText(log);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(20)), 0) << readText(log);
    EXPECT_NE(readText(log).find("from KORD Signal Generator"), std::string::npos) << readText(log);
    size_t wavs = 0;
    for (auto& e : fs::recursive_directory_iterator(data))
        if (e.path().extension() == ".wav") ++wavs;
    EXPECT_EQ(wavs, 1u);
}

TEST(Install, TheSystemdUnitsVerify) {
    if (run({"systemd-analyze", "--version"}) != 0) GTEST_SKIP() << "systemd-analyze is not here";
    AppDataSandbox sandbox;
    const std::string prefix = sandbox.root() + "/prefix";
    std::string out;
    ASSERT_EQ(run({"cmake", "--install", KORD_BUILD_DIR, "--prefix", prefix}, &out), 0) << out;
    // The user unit is checked by the system manager too: a user manager may
    // not run here, and the file's syntax is the same.
    const std::string user = sandbox.root() + "/kordasio-user.service";
    fs::copy_file(prefix + "/lib/systemd/user/kordasio.service", user);
    for (const std::string& unit : {prefix + "/lib/systemd/system/kordasio.service", user}) {
        EXPECT_EQ(run({"systemd-analyze", "verify", unit}, &out), 0) << unit << "\n" << out;
        EXPECT_NE(readText(unit).find("ExecStart=" + prefix + "/bin/kordasio --headless"), std::string::npos);
    }
}
