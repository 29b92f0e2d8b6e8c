// The recorder without windows (`kordasio --headless`, no sound card) and the
// update server: it asks only when the settings say so and name a server, and
// shows the answer (or that no address is set) in its log.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include "config/config.h"
#include "httpsserver.h"
#include "process.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
using namespace std::chrono_literals;

namespace {

// Runs the recorder until it has started and, when `untilLine` is given,
// logged that line; then stops it. Returns its output.
std::string runRecorder(const AppDataSandbox& sandbox, const std::string& untilLine) {
    std::filesystem::create_directories(sandbox.root() + "/drivers");
    const std::string out = sandbox.root() + "/kordasio.out";
    // The previous run's output must not pass for this one's.
    std::filesystem::remove(out);
    Process rec({KORDASIO, "--headless"},
                {{"XDG_DATA_HOME", sandbox.root()},
                 {"XDG_CONFIG_HOME", sandbox.root() + "/config"},
                 {"KORD_DRIVER_REGISTRY", sandbox.root() + "/drivers"},
                 {"https_proxy", ""},
                 {"HTTPS_PROXY", ""}},
                out);
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string text = readText(out);
            return text.find("KORD System Activated.") != std::string::npos &&
                   (untilLine.empty() || text.find(untilLine) != std::string::npos);
        },
        30s))
        << readText(out);
    rec.signal(SIGTERM);
    EXPECT_EQ(rec.wait(30s), 0) << readText(out);
    return readText(out);
}

TEST(HeadlessUpdateCheck, AsksAtStartOnlyWhenTheSettingsSaySo) {
    HttpsTestServer server;
    server.answer("4.6.0.0");
    AppDataSandbox sandbox;
    config c;
    loadconfig(c);
    c.chcount = 0;
    c.updatecafile = server.caFile();
    c.checkupdates = true;
    saveconfig(c);

    // Asked to check, but as installed no update address is set: it says so
    // and contacts nothing.
    std::string out = runRecorder(sandbox, "No update address is set, so KORD does not check for updates.");
    EXPECT_TRUE(server.requests().empty()) << out;

    c.updatehost = server.host();
    c.versionfile = "https://updates.example.org/kord/kord.xml";
    c.checkupdates = false;
    saveconfig(c);

    // With an address, but no check at start: no check, no report.
    runRecorder(sandbox, "");
    EXPECT_TRUE(server.requests().empty());

    c.checkupdates = true;
    saveconfig(c);
    out = runRecorder(sandbox, "You already have the latest version 4.6.0.0 of this program");
    ASSERT_EQ(server.requests().size(), 1u) << out;
    EXPECT_EQ(server.requests()[0].userAgent, "CheckUpdates/1.0");
}

}  // namespace
