/*
 * Tests SystemdNotifier against a NotifySocket that collects the datagrams sent to it. Each test
 * sets NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID through Env before it constructs the
 * notifier, and Env puts them back when the test ends. The tests then check the messages that
 * reach the socket, or the lines that reach the status log.
 */
#include "monitor/sdnotify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "notifysocket.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;

namespace {

// Sets or clears environment variables for the object's lifetime.
class Env {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        const char* old = getenv(name);
        // Every call saves the value from before it, even when a name is set twice, so the
        // destructor can undo each call.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Restores in reverse order, so a name set twice ends with the value it had before the first
    // set.
    ~Env() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Only the message texts, in the order the socket received them.
std::vector<std::string> texts(NotifySocket& s) {
    std::vector<std::string> out;
    for (auto& m : s.messages()) out.push_back(m.text);
    return out;
}

}  // namespace

TEST(SystemdNotifier, SendsReadinessStatusAndPingsToTheSocket) {
    NotifySocket socket;
    ASSERT_TRUE(socket.ok());
    Env env;
    env.set("NOTIFY_SOCKET", socket.path());
    // 2000000 microseconds is the 2 s that watchdogInterval must report.
    env.set("WATCHDOG_USEC", std::string("2000000"));
    // Cleared so that an inherited WATCHDOG_PID naming another process cannot make the interval
    // zero.
    env.set("WATCHDOG_PID", std::nullopt);
    SystemdNotifier n;
    EXPECT_TRUE(n.enabled());
    EXPECT_EQ(n.watchdogInterval(), std::chrono::seconds(2));
    n.ready();
    n.status("Recording 1 of 2 channels");
    n.status("Recording 1 of 2 channels");  // unchanged: not sent again
    // The line break reaches the socket as a space.
    n.status("two\nlines");
    n.watchdogPing();
    // Sent again because a different status came between: only a repeat of the last status sent is
    // dropped.
    n.status("Recording 1 of 2 channels");
    n.stopping();
    // Waits up to 2 s for a matching message to arrive; a negative result means none came.
    ASSERT_GE(socket.waitFor([](const std::string& m) { return m == "STATUS=Recording 1 of 2 channels"; },
                             std::chrono::seconds(2)),
              0);
    EXPECT_EQ(texts(socket),
              (std::vector<std::string>{"READY=1", "STATUS=Recording 1 of 2 channels", "STATUS=two lines",
                                        "WATCHDOG=1", "STATUS=Recording 1 of 2 channels", "STOPPING=1"}));
}

// What the environment says decides whether anything is sent, and whether
// systemd watches this process.
TEST(SystemdNotifier, TheEnvironmentDecidesWhatIsWatched) {
    struct Case {
        const char* what;
        bool socket;
        std::optional<std::string> usec, pid;
        bool enabled;
        std::chrono::microseconds interval;
    };
    const std::string self = std::to_string(getpid());
    // A socket path makes the notifier enabled. An interval counts only when WATCHDOG_PID is
    // absent or names this process, and only when it is a number. In every other case the interval
    // is zero.
    const Case cases[] = {
        {"not started by systemd", false, std::string("2000000"), std::nullopt, false, {}},
        {"no watchdog", true, std::nullopt, std::nullopt, true, {}},
        {"watchdog for this process", true, std::string("30000000"), self, true, std::chrono::seconds(30)},
        {"watchdog for another process", true, std::string("30000000"), std::string("1"), true, {}},
        {"malformed interval", true, std::string("soon"), std::nullopt, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh socket for each case, so messages from an earlier case are not counted.
        NotifySocket socket;
        Env env;
        env.set("NOTIFY_SOCKET", c.socket ? std::optional<std::string>(socket.path()) : std::nullopt);
        env.set("WATCHDOG_USEC", c.usec);
        env.set("WATCHDOG_PID", c.pid);
        SystemdNotifier n;
        EXPECT_EQ(n.enabled(), c.enabled);
        EXPECT_EQ(n.watchdogInterval(), c.interval);
        n.ready();
        if (c.socket)
            EXPECT_GE(
                socket.waitFor([](const std::string& m) { return m == "READY=1"; }, std::chrono::seconds(2)),
                0);
        else
            EXPECT_TRUE(socket.messages().empty());
    }
}

// Nobody listens at the socket's path: one line says so, however often it is
// tried.
TEST(SystemdNotifier, ASocketNobodyListensAtIsSaidOnce) {
    TempDir dir;
    Env env;
    // The temporary folder is empty, so nothing exists at this path.
    env.set("NOTIFY_SOCKET", dir / "gone");
    env.set("WATCHDOG_USEC", std::nullopt);
    // Clears queued messages first, so that only lines from this notifier are counted.
    dispatcher().processMessages();
    const size_t from = statusLog().lines().size();
    SystemdNotifier n;
    n.ready();
    n.watchdogPing();
    n.status("x");
    dispatcher().processMessages();
    const auto& lines = statusLog().lines();
    // Three failed sends, and exactly one line about them.
    ASSERT_EQ(lines.size(), from + 1);
    EXPECT_NE(lines.back().find("Could not notify systemd (No such file or directory)"), std::string::npos)
        << lines.back();
}
