// The alarm command: shell scripts in a temporary folder stand in for the
// user's program and write down what they saw (their environment, the order
// they ran in, the process they left running).
#include "alarms/alarmcommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "loglines.h"
#include "process.h"
#include "testsupport.h"

namespace kord {
namespace {

using namespace std::chrono_literals;

// A folder with a space in its name, so the command's quoting is used.
struct Scripts {
    test::TempDir tmp;
    std::string dir = tmp / "alarm scripts";
    Scripts() { ::mkdir(dir.c_str(), 0700); }

    // The command that runs script `name` (written with `body` unless null)
    // with the folder as its argument.
    std::string command(const std::string& name, const char* body, bool executable = true) const {
        const std::string path = dir + "/" + name;
        if (body) {
            test::writeText(path, std::string("#!/bin/sh\n") + body + "\n");
            ::chmod(path.c_str(), executable ? 0700 : 0600);
        }
        return "\"" + path + "\" \"" + dir + "\"";
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    bool exists(const std::string& name) const {
        struct stat st;
        return ::stat(file(name).c_str(), &st) == 0;
    }

    // Runs one more alarm through a command that always works and waits for
    // it: as commands run in order, every alarm delivered before has then
    // been handled and logged. Returns the command it used.
    std::string settle(AlarmCommand& cmd) const {
        const std::string done = command("settle.sh", "touch \"$1/settled\"");
        cmd.setCommand(done);
        cmd.deliver({AlarmKind::Silence, true, "settle", "", 0, 0});
        EXPECT_TRUE(test::waitUntil([&] { return exists("settled"); }, 20s));
        return done;
    }
};

// Gone, or a zombie nobody reaped yet: not running either way.
bool processEnded(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

std::string replaced(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

const AlarmEvent kRaised{
    AlarmKind::Silence, true, "Studio 1", "Peak below -60 dBFS for 300 s; \"$HOME\" *", 0, 1765670400};
const AlarmEvent kCleared{AlarmKind::DiskSpace, false, "/srv/rec", "", 42, 1765670442};

TEST(AlarmCommand, OutcomesAreLoggedOncePerCause) {
    struct Case {
        const char* name;
        const char* script;  // the program's body; null: there is no such program
        bool executable;
        int deliveries;  // alternately kRaised and kCleared
        // "%c": the case's command, "%s": the settling command that follows.
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"works", "{ env; echo ---; } >> \"$1/env.txt\"; echo to-stdout; echo to-stderr >&2", true, 2, {}},
        {"missing",
         nullptr,
         true,
         2,
         {"Alarm command could not start: %c: No such file or directory", "Alarm command works again: %s"}},
        {"not executable",
         "exit 0",
         false,
         2,
         {"Alarm command could not start: %c: Permission denied", "Alarm command works again: %s"}},
        {"exits 3",
         "exit 3",
         true,
         2,
         {"Alarm command failed (exit 3): %c", "Alarm command works again: %s"}},
        {"fails once",
         "test -e \"$1/ran\" && exit 0; touch \"$1/ran\"; exit 3",
         true,
         3,
         {"Alarm command failed (exit 3): %c", "Alarm command works again: %c"}},
        {"killed by a signal",
         "kill -TERM $$",
         true,
         2,
         {"Alarm command killed by signal 15 (SIGTERM): %c", "Alarm command works again: %s"}},
        // Killed with what it started: the sleep in the background too.
        {"hangs",
         "sleep 60 & echo $! > \"$1/child.pid\"; wait",
         true,
         1,
         {"Alarm command killed after 2 s: %c", "Alarm command works again: %s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripts s;
        test::LogLines log;
        const std::string command = s.command(std::string(c.name) + ".sh", c.script, c.executable);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::vector<std::string> expected;
        {
            // Limited to 2 s so the hanging case costs 2 s, not the 30 s a
            // real one gets; the others end well within it.
            AlarmCommand cmd(2s);
            cmd.setCommand(command);
            for (int i = 0; i < c.deliveries; ++i) cmd.deliver(i % 2 ? kCleared : kRaised);
            const std::string settledBy = s.settle(cmd);
            for (const std::string& e : c.logged)
                expected.push_back(replaced(replaced(e, "%c", command), "%s", settledBy));
            // The settling run's own line comes once it has ended.
            log.waitForCount(expected.size(), 5s);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(out + err, testing::Not(testing::HasSubstr("to-std")))
            << "the command's output is not ours";
        EXPECT_EQ(log.lines(), expected);

        if (s.exists("child.pid")) {
            const std::string pid = replaced(test::readText(s.file("child.pid")), "\n", "");
            EXPECT_TRUE(test::waitUntil([&] { return processEnded(pid); }, 5s)) << "left running: " << pid;
        }
        if (s.exists("env.txt")) {
            // The recorder's environment with the alarm added, one block a run.
            std::istringstream env(test::readText(s.file("env.txt")));
            std::vector<std::map<std::string, std::string>> runs(1);
            for (std::string line; std::getline(env, line);) {
                if (line == "---")
                    runs.emplace_back();
                else if (size_t eq = line.find('='); eq != std::string::npos)
                    runs.back()[line.substr(0, eq)] = line.substr(eq + 1);
            }
            ASSERT_EQ(runs.size(), 3u);
            EXPECT_EQ(runs[0]["KORD_ALARM_KIND"], "silence");
            EXPECT_EQ(runs[0]["KORD_ALARM_STATE"], "raised");
            EXPECT_EQ(runs[0]["KORD_ALARM_SUBJECT"], "Studio 1");
            EXPECT_EQ(runs[0]["KORD_ALARM_TEXT"], kRaised.text);
            EXPECT_EQ(runs[1]["KORD_ALARM_KIND"], "disk-space");
            EXPECT_EQ(runs[1]["KORD_ALARM_STATE"], "cleared");
            EXPECT_EQ(runs[1]["KORD_ALARM_SUBJECT"], "/srv/rec");
            EXPECT_EQ(runs[1]["KORD_ALARM_TEXT"], "");
            EXPECT_EQ(runs[1].count("KORD_ALARM_TEXT"), 1u);
            EXPECT_EQ(runs[0]["PATH"], std::getenv("PATH"));
        }
    }
}

TEST(AlarmCommand, CommandsRunOneAtATimeInTheOrderOfTheirAlarms) {
    Scripts s;
    test::LogLines log;
    AlarmCommand cmd;
    // A second run that starts while one is still running finds its folder.
    cmd.setCommand(s.command("order.sh",
                             "mkdir \"$1/running\" 2>/dev/null || echo overlap >> \"$1/order\"\n"
                             "echo \"$KORD_ALARM_SUBJECT\" >> \"$1/order\"\n"
                             "sleep 0.2\n"
                             "rmdir \"$1/running\""));
    for (const char* subject : {"A", "B", "C", "D", "E"})
        cmd.deliver({AlarmKind::Clipping, true, subject, "", 0, 0});
    // Alarms after the command is turned off run nothing; earlier ones keep theirs.
    cmd.setCommand("");
    cmd.deliver({AlarmKind::Clipping, true, "off", "", 0, 0});
    s.settle(cmd);
    EXPECT_EQ(test::readText(s.file("order")), "A\nB\nC\nD\nE\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(AlarmCommand, AHangingCommandDelaysNeitherTheCallerNorTheShutdown) {
    Scripts s;
    test::LogLines log;
    // The real limit of 30 s: a deliver or a shutdown that waited for the
    // command would take that long. Three alarms may wait.
    auto cmd = std::make_unique<AlarmCommand>(AlarmCommand::kDefaultLimit, 3);
    cmd->setCommand(s.command("hang.sh",
                              "echo \"$KORD_ALARM_SUBJECT\" >> \"$1/started\"\n"
                              "sleep 60 & echo $! > \"$1/child.pid\"; wait"));
    cmd->deliver({AlarmKind::NotWriting, true, "first", "", 0, 0});
    ASSERT_TRUE(test::waitUntil([&] { return s.exists("child.pid"); }, 10s));
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (const char* subject : {"2", "3", "4", "5", "6"}) {
        const auto start = std::chrono::steady_clock::now();
        cmd->deliver({AlarmKind::NotWriting, true, subject, "", 0, 0});
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(slowest, 5s);

    const auto start = std::chrono::steady_clock::now();
    cmd.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // Five waited where three may: the two oldest were dropped, said once.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Alarm command falls behind: 3 alarms wait, the oldest waiting is dropped"});
    EXPECT_EQ(test::readText(s.file("started")), "first\n");
    const std::string pid = replaced(test::readText(s.file("child.pid")), "\n", "");
    EXPECT_TRUE(test::waitUntil([&] { return processEnded(pid); }, 5s)) << "left running: " << pid;
}

}  // namespace
}  // namespace kord
