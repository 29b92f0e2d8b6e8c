// The headless recorder as a systemd service sees it: started with a
// notification socket (the test's) and a 2 s watchdog, it says READY=1 once
// it is activated, a status line of what it records, and pings the watchdog.
// Then its card's storage thread is stopped from outside (as a thread stuck
// in the kernel behind a disk that hangs would be): the pings stop and the
// log says why; once the thread runs again, they come again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config/config.h"
#include "notifysocket.h"
#include "process.h"
#include "signalrig.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The threads of process `pid` called `name`.
std::vector<int> threadsNamed(int pid, const std::string& name) {
    std::vector<int> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto& e : fs::directory_iterator(tasks)) {
        std::string comm = readText(e.path().string() + "/comm");
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) out.push_back(std::stoi(e.path().filename().string()));
    }
    return out;
}

bool isStatus(const std::string& m) { return m.rfind("STATUS=", 0) == 0; }

}  // namespace

TEST(KordasioService, TellsSystemdItIsReadyWhatItRecordsAndFeedsTheWatchdogOnlyWhileItsStorageMoves) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    writeTwoRampChannels(root, "Left", "Right", true);

    NotifySocket notify;
    ASSERT_TRUE(notify.ok());
    const std::string out = root + "/kordasio.out";
    Process rec({KORDASIO, "--headless"},
                {{"XDG_DATA_HOME", root},
                 {"XDG_CONFIG_HOME", root + "/config"},
                 {"KORD_DRIVER_REGISTRY", root + "/drivers"},
                 {"NOTIFY_SOCKET", notify.path()},
                 {"WATCHDOG_USEC", "2000000"}},
                out);

    // Ready once activated, not before.
    ASSERT_GE(notify.waitFor([](const std::string& m) { return m == "READY=1"; }, 20s), 0) << readText(out);
    EXPECT_NE(readText(out).find("KORD System Activated."), std::string::npos) << readText(out);
    EXPECT_GE(
        notify.waitFor([](const std::string& m) { return m == "STATUS=Recording 2 of 2 channels"; }, 10s), 0)
        << testing::PrintToString(notify.messages().size()) << readText(out);

    // Pings well within the interval, while the storage thread moves.
    ASSERT_TRUE(waitUntil([&] { return notify.count("WATCHDOG=1") >= 4; }, 10s));
    std::vector<std::chrono::steady_clock::time_point> pings;
    for (auto& m : notify.messages())
        if (m.text == "WATCHDOG=1") pings.push_back(m.when);
    for (size_t i = 1; i < pings.size(); ++i) EXPECT_LT(pings[i] - pings[i - 1], 2s) << i;

    // The card's storage thread stops, the rest of the recorder runs on.
    const std::vector<int> storage = threadsNamed(rec.pid(), "kord-storage");
    ASSERT_EQ(storage.size(), 1u);
    const int tid = storage[0];
    ASSERT_EQ(ptrace(PTRACE_SEIZE, tid, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr), 0) << std::strerror(errno);
    int st = 0;
    ASSERT_EQ(waitpid(tid, &st, __WALL), tid);
    ASSERT_TRUE(WIFSTOPPED(st));
    const std::string stalled =
        "Storage thread of card KORD Signal makes no progress: the watchdog is no longer fed";
    EXPECT_TRUE(waitUntil([&] { return readText(out).find(stalled) != std::string::npos; }, 10s))
        << readText(out);
    EXPECT_GE(notify.waitFor(
                  [](const std::string& m) {
                      return m == "STATUS=Storage thread of card KORD Signal makes no progress";
                  },
                  5s),
              0);
    // Longer than the interval without a ping: systemd would restart it here.
    const size_t fed = notify.count("WATCHDOG=1");
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(notify.count("WATCHDOG=1"), fed);

    ASSERT_EQ(ptrace(PTRACE_DETACH, tid, nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(waitUntil(
        [&] {
            return readText(out).find("Storage thread of card KORD Signal makes progress again") !=
                   std::string::npos;
        },
        10s))
        << readText(out);
    EXPECT_TRUE(waitUntil([&] { return notify.count("WATCHDOG=1") > fed; }, 5s));
    // And the status says what it records again.
    std::string lastStatus;
    EXPECT_TRUE(waitUntil(
        [&] {
            for (auto& m : notify.messages())
                if (isStatus(m.text)) lastStatus = m.text;
            return lastStatus == "STATUS=Recording 2 of 2 channels";
        },
        5s))
        << lastStatus;

    rec.signal(SIGTERM);
    EXPECT_EQ(rec.wait(30s), 0) << readText(out);
    const std::string log = readText(out);
    size_t lines = 0;
    for (size_t at = 0; (at = log.find(stalled, at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << log;
}
