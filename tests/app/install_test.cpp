// What `cmake --install` puts down works where it lands: installed under a
// temporary DESTDIR the programs answer --version and the recorder records
// from the installed signal driver; the programs and drivers are stripped,
// each with its debug information in a file of its own under lib/debug that
// its debug link names; installed under a temporary prefix, the systemd units
// of both programs pass `systemd-analyze verify`, and the desktop entries and
// the manual page name and describe the installed programs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <thread>

#include "process.h"
#include "testsupport.h"

using namespace kord::test;
namespace fs = std::filesystem;

namespace {

// Installs the build tree under `prefix`, staged in `destdir` when given.
void install(const std::string& prefix, const std::string& destdir = {}) {
    std::string out;
    std::map<std::string, std::string> env;
    if (!destdir.empty()) env["DESTDIR"] = destdir;
    ASSERT_EQ(run({"cmake", "--install", KORD_BUILD_DIR, "--prefix", prefix}, &out, env), 0) << out;
}

bool have(const std::string& tool) { return run({"sh", "-c", "command -v " + tool}) == 0; }

// The output of a command that must succeed.
std::string output(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(run(argv, &out), 0) << argv[0] << " " << argv.back() << "\n" << out;
    return out;
}

// The section names `readelf -S` lists for an ELF file.
std::vector<std::string> sections(const std::string& file) {
    const std::string text = output({"readelf", "-S", "-W", file});
    std::vector<std::string> names;
    static const std::regex row(R"(\]\s+(\S+))");
    for (std::sregex_iterator i(text.begin(), text.end(), row), end; i != end; ++i) names.push_back((*i)[1]);
    return names;
}

bool hasSection(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string buildId(const std::string& file) {
    std::smatch m;
    const std::string notes = output({"readelf", "-n", file});
    return std::regex_search(notes, m, std::regex("Build ID: ([0-9a-f]+)")) ? m[1].str() : std::string();
}

// The CRC-32 a debug link carries (the same as zlib's crc32).
uint32_t crc32Of(const std::string& bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The debug link of `file`: the debug file's name, and its CRC-32.
std::pair<std::string, uint32_t> debugLink(const std::string& file, const std::string& scratch) {
    const std::string section = scratch + "/debuglink", copy = scratch + "/copy";
    output({"objcopy", "--dump-section", ".gnu_debuglink=" + section, file, copy});
    const std::string bytes = readText(section);
    const std::string name = bytes.substr(0, bytes.find('\0'));
    // The name, its NUL, padding to four bytes, then the CRC (little-endian).
    const size_t at = (name.size() + 1 + 3) / 4 * 4;
    if (bytes.size() < at + 4) return {name, 0};
    uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = crc << 8 | static_cast<unsigned char>(bytes[at + i]);
    return {name, crc};
}

}  // namespace

TEST(Install, TheInstalledProgramRunsAndRecordsFromItsInstalledDrivers) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root(), dest = root + "/dest";
    install("/usr/local", dest);
    const std::string prefix = dest + "/usr/local";
    for (const char* f :
         {"/bin/kordasio", "/bin/kordwdm", "/lib/kord/libkord_asio_signal.so",
          "/lib/kord/drivers-available/signal.driver", "/share/kord/help/index.html", "/share/man/man1/kordasio.1",
          "/share/man/man1/kordwdm.1", "/share/applications/kordasio.desktop",
          "/share/applications/kordwdm.desktop", "/share/icons/hicolor/scalable/apps/kordasio.svg",
          "/lib/systemd/system/kordasio.service", "/lib/systemd/user/kordasio.service",
          "/lib/systemd/system/kordwdm.service", "/lib/systemd/user/kordwdm.service"})
        EXPECT_TRUE(fs::exists(prefix + f)) << f;
#ifdef KORD_WINDOWED
    // Beside each recorder, where it hands over to its windows on a desktop.
    EXPECT_TRUE(fs::exists(prefix + "/bin/kordasio-window"));
    EXPECT_TRUE(fs::exists(prefix + "/bin/kordwdm-window"));
#endif
    std::string out;
    ASSERT_EQ(run({prefix + "/bin/kordwdm", "--version"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("kordwdm 4.", 0), 0u) << out;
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

// As distributions ship them: every installed program and driver without its
// debug sections (its symbol table stays, for the error reports' stack
// traces), and the debug information in lib/debug/.build-id/xx/yyyy.debug,
// whose name and CRC the stripped file's debug link carries. The build tree
// keeps its debug information.
TEST(Install, ProgramsAndDriversAreStrippedWithTheirDebugInformationBeside) {
#ifndef KORD_SPLIT_DEBUG
    GTEST_SKIP() << "configured with KORD_SPLIT_DEBUG off";
#endif
    for (const char* tool : {"readelf", "objcopy"})
        if (!have(tool)) GTEST_SKIP() << tool << " is not here";
    AppDataSandbox sandbox;
    const std::string dest = sandbox.root() + "/dest", prefix = dest + "/usr/local";
    install("/usr/local", dest);

    std::vector<std::string> binaries = {"bin/kordasio", "bin/kordwdm"};
#ifdef KORD_WINDOWED
    binaries.insert(binaries.end(), {"bin/kordasio-window", "bin/kordwdm-window"});
#endif
    for (auto& e : fs::directory_iterator(prefix + "/lib/kord"))
        if (e.path().extension() == ".so") binaries.push_back("lib/kord/" + e.path().filename().string());
    ASSERT_GE(binaries.size(), 3u);

    for (const std::string& relative : binaries) {
        SCOPED_TRACE(relative);
        const std::string installed = prefix + "/" + relative;
        const std::vector<std::string> in = sections(installed);
        EXPECT_FALSE(hasSection(in, ".debug_info"));
        EXPECT_FALSE(hasSection(in, ".debug_line"));
        EXPECT_TRUE(hasSection(in, ".symtab"));
        ASSERT_TRUE(hasSection(in, ".gnu_debuglink"));

        const std::string id = buildId(installed);
        ASSERT_GT(id.size(), 2u);
        const std::string debug =
            prefix + "/lib/debug/.build-id/" + id.substr(0, 2) + "/" + id.substr(2) + ".debug";
        ASSERT_TRUE(fs::exists(debug)) << debug;
        EXPECT_TRUE(hasSection(sections(debug), ".debug_info"));
        EXPECT_EQ(buildId(debug), id);
        const auto [name, crc] = debugLink(installed, sandbox.root());
        EXPECT_EQ(name, fs::path(debug).filename().string());
        EXPECT_EQ(crc, crc32Of(readText(debug)));

        // Debuggers read the build tree's files as they are.
        const std::string built = std::string(KORD_BUILD_DIR) + "/" + relative;
        if (fs::exists(built)) {
            EXPECT_TRUE(hasSection(sections(built), ".debug_info")) << built;
        }
    }
}

// Installed under a real prefix: the units of both programs pass systemd's
// check and start the installed program, the desktop entries start it and
// pass desktop-file-validate, and `man kordwdm` gives the page of both.
TEST(Install, TheUnitsDesktopEntriesAndManualPageNameTheInstalledPrograms) {
    AppDataSandbox sandbox;
    const std::string prefix = sandbox.root() + "/prefix";
    install(prefix);
    std::string out;
    const bool systemd = run({"systemd-analyze", "--version"}) == 0;
    for (const std::string program : {"kordasio", "kordwdm"}) {
        SCOPED_TRACE(program);
        const std::string exec = prefix + "/bin/" + program;
        // The user unit is checked by the system manager too: a user manager
        // may not run here, and the file's syntax is the same.
        const std::string user = sandbox.root() + "/" + program + "-user.service";
        fs::copy_file(prefix + "/lib/systemd/user/" + program + ".service", user);
        for (const std::string& unit : {prefix + "/lib/systemd/system/" + program + ".service", user}) {
            if (systemd) {
                EXPECT_EQ(run({"systemd-analyze", "verify", unit}, &out), 0) << unit << "\n" << out;
            }
            EXPECT_NE(readText(unit).find("\nExecStart=" + exec + " --headless\n"), std::string::npos)
                << unit;
            // It tells systemd when it is ready, and is restarted when its
            // watchdog stops being fed.
            for (const char* line :
                 {"\nType=notify\n", "\nNotifyAccess=main\n", "\nWatchdogSec=30\n", "\nRestart=on-failure\n"})
                EXPECT_NE(readText(unit).find(line), std::string::npos) << unit << ": " << line;
        }

        const std::string entry = prefix + "/share/applications/" + program + ".desktop";
        EXPECT_NE(readText(entry).find("\nExec=" + exec + "\n"), std::string::npos) << readText(entry);
        if (have("desktop-file-validate")) {
            EXPECT_EQ(run({"desktop-file-validate", entry}, &out), 0) << out;
        }
    }
    // Only one of the two records at a time, as systemd is told.
    EXPECT_NE(readText(prefix + "/lib/systemd/system/kordwdm.service").find("\nConflicts=kordasio.service\n"),
              std::string::npos);

    if (!have("man")) return;
    ASSERT_EQ(run({"man", "-M", prefix + "/share/man", "-P", "cat", "kordwdm"}, &out,
                  {{"MANWIDTH", "200"}, {"LANG", "C"}, {"LC_ALL", "C"}}),
              0)
        << out;
    for (const char* said : {"kordasio, kordwdm - multi-channel audio recorder", "--list-cards",
                             "KORD_CAPTURE_DEVICES", "configds.xml", "schedulerds.xml", "kordwdm-window"})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
}
