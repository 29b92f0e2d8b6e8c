// The recorder's command line as an operator uses it: help, version, the card
// list, the settings check, a data folder of one's own, --record, and the exit
// codes of each, through the program itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "process.h"
#include "recording/kordfile.h"
#include "recording/protectedlist.h"
#include "testsupport.h"

using namespace kord::test;
namespace fs = std::filesystem;

namespace {

struct Invocation {
    const char* what;
    std::vector<std::string> args;
    const char* settingsText;  // written as config.xml (with a format.dat) when not null
    int exitCode;
    std::vector<std::string> said;  // each in the output
};

class CommandLine : public ::testing::TestWithParam<Invocation> {};

std::string signalDriverFolder(const std::string& root) {
    fs::create_directories(root + "/drivers");
    // The signal driver file as it ships: a card of tones on eight inputs.
    fs::copy_file(KORD_DRIVER_DIR "/drivers-available/signal.driver", root + "/drivers/signal.driver");
    return root + "/drivers";
}

}  // namespace

TEST_P(CommandLine, SaysWhatItDoesAndEndsWithItsExitCode) {
    const Invocation inv = GetParam();
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    const std::string data = root + "/mine";
    if (inv.settingsText) {
        fs::create_directories(data + "/Tarnwick/KORD/4.0");
        writeText(data + "/Tarnwick/KORD/4.0/config.xml", inv.settingsText);
        writeText(data + "/Tarnwick/KORD/4.0/format.dat", std::string(531, '\0'));
    }
    std::vector<std::string> argv{KORDASIO};
    for (const std::string& a : inv.args) argv.push_back(a == "DATA" ? data : a);
    std::string out;
    const int rc = run(
        argv, &out, {{"KORD_DRIVER_REGISTRY", signalDriverFolder(root)}, {"XDG_DATA_HOME", root + "/other"}});
    EXPECT_EQ(rc, inv.exitCode) << out;
    for (const std::string& s : inv.said) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    Invocations, CommandLine,
    ::testing::Values(
        Invocation{"help",
                   {"--help"},
                   nullptr,
                   0,
                   {"--record", "--data-dir", "--status", "--metrics-listen", "--protect FILE",
                    "--unprotect FILE", "protected.list", "SIGTERM", "KORD_DRIVER_REGISTRY", "Exit status"}},
        Invocation{"version", {"--version"}, nullptr, 0, {"kordasio 4."}},
        Invocation{"unknownOption", {"--bogus"}, nullptr, 2, {"unknown option --bogus"}},
        Invocation{"dataDirWithoutFolder", {"--data-dir"}, nullptr, 2, {"--data-dir needs a folder"}},
        Invocation{"protectWithoutFile", {"--protect"}, nullptr, 2, {"--protect needs a recording's file"}},
        Invocation{
            "metricsWithoutAddress", {"--metrics-listen"}, nullptr, 2, {"--metrics-listen needs ADDR:PORT"}},
        Invocation{"unusableDataDir",
                   {"--data-dir", "/proc/none/x", "--check-settings"},
                   nullptr,
                   1,
                   {"cannot use /proc/none/x as the data folder"}},
        Invocation{
            "listCards", {"--list-cards"}, nullptr, 0, {"card 0: KORD Signal", "8 inputs", "  input 7: "}},
        Invocation{"checkWithoutSettings",
                   {"--data-dir", "DATA", "--check-settings"},
                   nullptr,
                   0,
                   {"config.xml not found: the defaults apply", "nothing to repair"}},
        Invocation{"checkCorruptSettings",
                   {"--data-dir", "DATA", "--check-settings"},
                   "not xml at all",
                   1,
                   {"Settings refused (XML error", "Configuration file corrupted"}}),
    [](const auto& info) { return std::string(info.param.what); });

// --record on a fresh data folder: the default channel records from the
// signal card, and the first lines say from which card, into which folder and
// how to stop; SIGTERM ends it with the file finished.
TEST(CommandLineRecord, RecordsAtOnceAndSaysWhereAndHowToStop) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    const std::string data = root + "/fresh";
    const std::string out = root + "/out.txt";
    Process rec({KORDASIO, "--headless", "--record", "--data-dir", data},
                {{"KORD_DRIVER_REGISTRY", signalDriverFolder(root)}}, out);
    ASSERT_TRUE(
        waitUntil([&] { return readText(out).find("Stop with Ctrl+C or SIGTERM") != std::string::npos; },
                  std::chrono::seconds(20)))
        << readText(out);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(20)), 0) << readText(out);
    const std::string said = readText(out);
    EXPECT_NE(said.find("Recording 1 of 1 channel(s) from KORD Signal Generator into " + data +
                        "/Tarnwick/KORD/4.0/Recordings"),
              std::string::npos)
        << said;
    size_t wavs = 0;
    for (auto& e : fs::recursive_directory_iterator(data + "/Tarnwick/KORD/4.0/Recordings"))
        if (e.path().extension() == ".wav") ++wavs;
    EXPECT_EQ(wavs, 1u);
}

// --status asks the recorder running on the same data folder and changes
// nothing itself; a metrics port that is taken is said in the log, and the
// recording goes on.
TEST(CommandLineStatus, AsksTheRecorderOnTheSameDataFolderOnly) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root(), data = root + "/data", out = root + "/out.txt";
    const std::string dataFolder = data + "/Tarnwick/KORD/4.0/Data";
    std::string said;
    EXPECT_EQ(run({KORDASIO, "--status", "--data-dir", data}, &said), 3) << said;
    EXPECT_NE(said.find("No KORD recorder runs on " + dataFolder), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(data));  // asking makes nothing

    // A port someone else listens on.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));

    Process rec(
        {KORDASIO, "--headless", "--record", "--data-dir", data, "--metrics-listen", "127.0.0.1:" + port},
        {{"KORD_DRIVER_REGISTRY", signalDriverFolder(root)}}, out);
    const std::string refused =
        "Metrics endpoint not started: cannot listen at 127.0.0.1:" + port + ": Address already in use";
    ASSERT_TRUE(
        waitUntil([&] { return readText(out).find(refused) != std::string::npos; }, std::chrono::seconds(20)))
        << readText(out);
    EXPECT_EQ(run({KORDASIO, "--status", "--data-dir", data}, &said), 0) << said;
    EXPECT_NE(said.find("\"program\": \"kordasio\""), std::string::npos) << said;
    EXPECT_NE(said.find("\"pid\": " + std::to_string(rec.pid())), std::string::npos) << said;
    EXPECT_EQ(run({KORDASIO, "--status", "--data-dir", root + "/elsewhere"}, &said), 3) << said;

    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(20)), 0) << readText(out);
    close(taken);
    EXPECT_NE(readText(out).find("Record complete: Channel0"), std::string::npos) << readText(out);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dataFolder + "/kord-kordasio.sock")));
    EXPECT_EQ(run({KORDASIO, "--status", "--data-dir", data}, &said), 3) << said;
}

// The shipped example settings pass the check; pointing the output folder
// below a file makes it fail with the folder named.
TEST(CommandLineCheck, TheExampleSettingsPassAndAnUnwritableFolderIsAProblem) {
    AppDataSandbox sandbox;
    const std::string data = sandbox.root() + "/data", base = data + "/Tarnwick/KORD/4.0/";
    fs::create_directories(base);
    fs::copy_file(KORD_SOURCE_DIR "/docs/examples/format.dat", base + "format.dat");
    std::string xml = readText(KORD_SOURCE_DIR "/docs/examples/config.xml");
    writeText(base + "config.xml", xml);
    std::string out;
    EXPECT_EQ(run({KORDASIO, "--data-dir", data, "--check-settings"}, &out), 0) << out;
    EXPECT_NE(out.find("3 channel(s), auto-start on"), std::string::npos) << out;

    writeText(sandbox.root() + "/afile", "x");
    const std::string from = "<Output Path=\"/srv/recordings\" />";
    ASSERT_NE(xml.find(from), std::string::npos);
    xml.replace(xml.find(from), from.size(), "<Output Path=\"" + sandbox.root() + "/afile/rec\" />");
    writeText(base + "config.xml", xml);
    EXPECT_EQ(run({KORDASIO, "--data-dir", data, "--check-settings"}, &out), 1) << out;
    EXPECT_NE(out.find("Recording folder " + sandbox.root() + "/afile/rec cannot be written"),
              std::string::npos)
        << out;
}

// --protect and --unprotect name a recording by its audio or its descriptor;
// the mark lands in the data folder's list, and a file that is no recording
// of this data folder is refused with a non-zero exit and nothing changed.
TEST(CommandLineProtect, MarksARecordingByItsAudioOrDescriptor) {
    AppDataSandbox sandbox;
    const std::string data = sandbox.root() + "/data", base = data + "/Tarnwick/KORD/4.0/";
    const std::string datapath = base + "Data", audio = base + "Recordings/2024-05-01-10-00-00-Mic.wav";
    const std::string desc = datapath + "/24/05/01/10-00-00-Mic.kord";
    fs::create_directories(base + "Recordings");
    fs::create_directories(datapath + "/24/05/01");
    writeText(audio, "RIFF");
    kord::KORDdata d{};
    d.KORDdataversion = 2;
    d.status = kord::kStatusFinal;
    d.samplerate = 8000;
    kord::setFilePath(d, audio);
    ASSERT_TRUE(kord::writekordfile(desc, d));
    writeText(sandbox.root() + "/stranger.wav", "RIFF");
    fs::copy_file(desc, base + "outside.kord");
    struct Step {
        const char* option;
        std::string file;
        int exitCode;
        std::string said;
        bool markedAfter;
    };
    const Step steps[] = {
        {"--protect", audio, 0, "protected: " + audio, true},
        {"--protect", desc, 0, "already protected: " + desc, true},
        {"--unprotect", desc, 0, "unprotected: " + desc, false},
        {"--unprotect", audio, 0, "was not protected: " + audio, false},
        {"--protect", sandbox.root() + "/stranger.wav", 1, "no recording of the data folder", false},
        {"--protect", sandbox.root() + "/none.wav", 1, "none.wav: no such file", false},
        {"--protect", base + "outside.kord", 1, "not a descriptor of the data folder", false},
    };
    for (const Step& s : steps) {
        std::string out;
        EXPECT_EQ(run({KORDASIO, "--data-dir", data, s.option, s.file}, &out), s.exitCode) << out;
        EXPECT_NE(out.find(s.said), std::string::npos) << s.said << "\n" << out;
        kord::ProtectedList list(datapath);
        std::string error;
        ASSERT_TRUE(list.load(error)) << error;
        EXPECT_EQ(list.contains(desc), s.markedAfter) << s.option << " " << s.file;
    }
}

namespace {
// The daily event logs of the data folder, one after the other.
std::string logsOf(const std::string& data) {
    std::string all;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(data + "/Tarnwick/KORD/4.0/Logs", ec))
        all += readText(e.path().string());
    return all;
}
}  // namespace

#ifdef KORD_WINDOWED
// On a desktop the recorder hands over to its windowed program beside it, with
// the same arguments (the offscreen platform stands in for the display); the
// end of the session closes the windows through the orderly shutdown; --record
// arms the channels there as it does headless.
TEST(CommandLineDesktop, TheWindowedProgramTakesOverAndClosesAtTheSessionEnd) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root(), data = root + "/data", out = root + "/out.txt";
    Process rec({KORDASIO, "--record", "--data-dir", data},
                {{"KORD_DRIVER_REGISTRY", signalDriverFolder(root)},
                 {"DISPLAY", ":kord-test"},
                 {"QT_QPA_PLATFORM", "offscreen"}},
                out);
    const std::string exe = "/proc/" + std::to_string(rec.pid()) + "/exe";
    ASSERT_TRUE(waitUntil(
        [&] {
            std::error_code ec;
            return fs::read_symlink(exe, ec).filename() == "kordasio-window";
        },
        std::chrono::seconds(20)))
        << readText(out);
    // --record arms the channels with the window open too.
    ASSERT_TRUE(waitUntil([&] { return logsOf(data).find("Record started: Channel0") != std::string::npos; },
                          std::chrono::seconds(20)))
        << readText(out);
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(20)), 0) << readText(out);
    EXPECT_NE(logsOf(data).find("KORD Closed."), std::string::npos);
}
#endif

// Without its windowed program beside it (a server's install, or a copy of
// the recorder alone) a desktop session still records: the recorder says why
// and runs headless.
TEST(CommandLineDesktop, WithoutTheWindowedProgramItSaysWhyAndRecordsHeadless) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root(), data = root + "/data", out = root + "/out.txt";
    const std::string alone = root + "/alone/kordasio";
    fs::create_directories(root + "/alone");
    fs::copy_file(KORDASIO, alone);
    fs::permissions(alone, fs::perms::owner_exec, fs::perm_options::add);
    Process rec({alone, "--record", "--data-dir", data},
                {{"KORD_DRIVER_REGISTRY", signalDriverFolder(root)}, {"DISPLAY", ":kord-test"}}, out);
    ASSERT_TRUE(
        waitUntil([&] { return readText(out).find("Stop with Ctrl+C or SIGTERM") != std::string::npos; },
                  std::chrono::seconds(20)))
        << readText(out);
    EXPECT_NE(readText(out).find("kordasio: the windows cannot be opened (" + root +
                                 "/alone/kordasio-window: No such file or directory); running headless"),
              std::string::npos)
        << readText(out);
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(20)), 0) << readText(out);
}
