// The status socket and `--status`'s client: the round trip, who may connect,
// what a killed recorder leaves behind, what is never touched, and a client
// that reads nothing.
#include "monitor/statusserver.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "monitor/statusclient.h"
#include "monitor/statussocket.h"
#include "snapshotfixture.h"
#include "testsupport.h"

using namespace kord;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Asked {
    int rc;
    std::string out, err;
};
Asked ask(const std::string& datapath, const std::string& sibling = {}) {
    std::ostringstream out, err;
    const int rc = printStatus("kordasio", datapath, out, err, sibling);
    return {rc, out.str(), err.str()};
}

// A socket file with nobody listening, as a killed recorder leaves it.
void leaveStaleSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    close(fd);
}

class StatusSocket : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data);
        std::string why;
        path = statusSocketPath("kordasio", data, why);
        ASSERT_EQ(path, data + "/kord-kordasio.sock") << why;
    }
    test::TempDir dir;
    const std::string data = dir / "Data";
    std::string path;
    SnapshotBox box;
};

}  // namespace

TEST_F(StatusSocket, AnswersTheLatestSnapshotOnlyToTheUserAndIsGoneAfterStop) {
    StatusServer server(box, "kordasio");
    std::string why;
    ASSERT_TRUE(server.start(path, why)) << why;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Before the first snapshot: who runs, and that it is starting.
    Asked a = ask(data);
    ASSERT_EQ(a.rc, 0) << a.err;
    Json j = Json::parse(a.out);
    EXPECT_EQ(j["program"], "kordasio");
    EXPECT_EQ(j["pid"], getpid());
    EXPECT_EQ(j["starting"], true);

    box.publish(std::make_shared<StatusSnapshot>(test::smallSnapshot()));
    a = ask(data);
    ASSERT_EQ(a.rc, 0) << a.err;
    j = Json::parse(a.out);
    EXPECT_EQ(j["pid"], 4242);
    EXPECT_EQ(j["channels"][0]["name"], "Studio \"A\"\\1\nlive");
    EXPECT_EQ(j["conversion_queue"], 7);

    server.stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    a = ask(data);
    EXPECT_EQ(a.rc, kNoRecorderRuns);
    EXPECT_EQ(a.err, "No KORD recorder runs on " + data + "\n");
    EXPECT_EQ(a.out, "");
}

TEST_F(StatusSocket, NoRecorderIsExitCodeThreeAndMakesNoFile) {
    for (const std::string& where : {data, dir / "never/made/Data"}) {
        const Asked a = ask(where);
        EXPECT_EQ(a.rc, kNoRecorderRuns) << where;
        EXPECT_EQ(a.err, "No KORD recorder runs on " + where + "\n");
    }
    // A stale socket: nobody answers it either.
    leaveStaleSocket(path);
    EXPECT_EQ(ask(data, "kordwdm").rc, kNoRecorderRuns);
    EXPECT_FALSE(fs::exists(dir / "never"));

    // The other program runs on that folder: it is named, not denied.
    std::string why;
    StatusServer other(box, "kordwdm");
    ASSERT_TRUE(other.start(statusSocketPath("kordwdm", data, why), why)) << why;
    const Asked a = ask(data, "kordwdm");
    EXPECT_EQ(a.rc, kNoRecorderRuns);
    EXPECT_EQ(a.err, "No kordasio runs on " + data + "; kordwdm does (kordwdm --status asks it)\n");
}

TEST_F(StatusSocket, ASocketLeftByAKilledRecorderIsReplaced) {
    leaveStaleSocket(path);
    box.publish(std::make_shared<StatusSnapshot>(test::smallSnapshot()));
    StatusServer server(box, "kordasio");
    std::string why;
    ASSERT_TRUE(server.start(path, why)) << why;
    EXPECT_EQ(ask(data).rc, 0);
}

TEST_F(StatusSocket, ARecorderAnsweringThereIsNotDisplaced) {
    StatusServer first(box, "kordasio"), second(box, "kordasio");
    std::string why;
    ASSERT_TRUE(first.start(path, why)) << why;
    EXPECT_FALSE(second.start(path, why));
    EXPECT_EQ(why, "another recorder answers at " + path);
    second.stop();  // owns nothing: the first one's socket stays
    EXPECT_EQ(ask(data).rc, 0);
}

TEST_F(StatusSocket, WhatIsNotASocketIsLeftAloneAndStartSaysWhy) {
    const std::string target = dir / "precious.txt";
    test::writeText(target, "keep me");
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"file", [&] { test::writeText(path, "keep me"); }},
        {"link to a file", [&] { fs::create_symlink(target, path); }},
        {"folder", [&] { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        StatusServer server(box, "kordasio");
        std::string why;
        EXPECT_FALSE(server.start(path, why));
        EXPECT_EQ(why, path + " exists and is not a socket; it is left alone");
        server.stop();
        EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
        EXPECT_EQ(test::readText(target), "keep me");
        fs::remove(path);
    }
}

TEST_F(StatusSocket, AFolderOfSomeoneElseOrNoneIsRefused) {
    StatusServer server(box, "kordasio");
    std::string why;
    EXPECT_FALSE(server.start(dir / "missing/kord-kordasio.sock", why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    if (geteuid() != 0) {
        // "/" belongs to root: a socket there could be replaced by someone else.
        EXPECT_FALSE(server.start("/kord-test.sock", why));
        EXPECT_EQ(why, "/ is not a folder of this user");
    }
}

// A client that connects and reads nothing while the answer is larger than
// the socket's buffer holds the server only for a moment; the next client is
// answered.
TEST_F(StatusSocket, AClientThatReadsNothingDoesNotStallTheNext) {
    auto big = std::make_shared<StatusSnapshot>(test::smallSnapshot());
    ChannelSnapshot ch = big->channels[0];
    ch.file = std::string(400, 'f');
    big->channels.assign(2000, ch);  // a megabyte of JSON, several times the socket's buffer
    box.publish(big);
    StatusServer server(box, "kordasio");
    std::string why;
    ASSERT_TRUE(server.start(path, why)) << why;

    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    // The client gives up after 5 s; the server drops the silent one well
    // before.
    const Asked next = ask(data);
    close(silent);
    ASSERT_EQ(next.rc, 0) << next.err;
    EXPECT_EQ(Json::parse(next.out)["channels"].size(), 2000u);
}

// The path beside the data folder when it fits a socket address; otherwise in
// the runtime folder, named by the data folder however its path is written.
TEST(StatusSocketPath, BesideTheDataFolderOrInTheRuntimeFolder) {
    const char* had = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = had ? had : "";
    std::string why;
    EXPECT_EQ(statusSocketPath("kordwdm", "/home/u/.local/share/Tarnwick/KORD/4.0/Data", why),
              "/home/u/.local/share/Tarnwick/KORD/4.0/Data/kord-kordwdm.sock");
    EXPECT_EQ(statusSocketPath("kordwdm", "/srv//k/./Data/", why), "/srv/k/Data/kord-kordwdm.sock");

    const std::string longFolder = "/srv/" + std::string(100, 'x') + "/Data";
    test::TempDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const std::string p = statusSocketPath("kordasio", longFolder, why);
    EXPECT_EQ(p.rfind(runtime.path() + "/kord-kordasio-", 0), 0u) << p;
    EXPECT_EQ(p.size(), (runtime.path() + "/kord-kordasio-").size() + 16 + 5) << p;
    EXPECT_EQ(statusSocketPath("kordasio", longFolder + "/", why), p);
    EXPECT_NE(statusSocketPath("kordasio", longFolder + "2", why), p);
    EXPECT_NE(statusSocketPath("kordwdm", longFolder, why), p);
    // The client finds a recorder there.
    {
        SnapshotBox box;
        StatusServer server(box, "kordasio");
        ASSERT_TRUE(server.start(p, why)) << why;
        std::ostringstream out, err;
        EXPECT_EQ(printStatus("kordasio", longFolder, out, err), 0) << err.str();
    }

    unsetenv("XDG_RUNTIME_DIR");
    why.clear();
    EXPECT_EQ(statusSocketPath("kordasio", longFolder, why), "");
    EXPECT_EQ(why, "the data folder's path is too long for a socket, and XDG_RUNTIME_DIR is not set");
    std::ostringstream out, err;
    EXPECT_EQ(printStatus("kordasio", longFolder, out, err), kNoRecorderRuns);
    EXPECT_EQ(err.str().rfind("No KORD recorder runs on " + longFolder, 0), 0u) << err.str();

    if (had) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
