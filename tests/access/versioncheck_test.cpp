// The update check and the error reports against a local HTTPS server: the
// replies of the version request as one table (with the server unreachable, a
// certificate for another name, and the bad replies), the request lines, the
// download, a request abandoned by the window closing or by an error report,
// the report's request line byte for byte, and when nothing is sent at all.
#include "access/versioncheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "access/reporttext.h"
#include "access/version.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "httpsserver.h"
#include "process.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
using namespace std::chrono_literals;

namespace {

// Stands in for the dialogs. Each box is stored as one string, with a prefix naming its kind
// ("error: ", "question: ", "info: "), so that tests can compare whole lists. Pages are recorded
// as URLs and not opened.
class RecordingView : public VersionCheckView {
public:
    void errorBox(const std::string& t) override { shown.push_back("error: " + t); }
    bool questionBox(const std::string& t) override {
        shown.push_back("question: " + t);
        // Every question gets the same answer, `yes`. It is false unless a test sets it, so by
        // default no page is opened.
        return yes;
    }
    void infoBox(const std::string& t) override { shown.push_back("info: " + t); }
    void openPage(const std::string& url) override { opened.push_back(url); }

    std::vector<std::string> shown, opened;
    bool yes = false;
};

class VersionCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The proxy a developer's shell may name must not carry the loopback
        // requests (the proxy test sets its own).
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(v);
        // One server serves the whole suite, so the certificates are copied and the Python process
        // is started only once. Its request log is shared, so tests count their requests relative
        // to the number logged before.
        server = new HttpsTestServer;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        drainMainQueue();
        // cfg is the global settings object that TVersionCheck acts on. The copy taken here is put
        // back in TearDown, so one test's changes don't reach the next.
        saved = cfg;
        loadconfig(cfg);
        cfg.updatehost = server->host();
        cfg.updatecafile = server->caFile();
        // Only the path of this address reaches the server, e.g. "pad=/kord/kord.xml" in the
        // request line. The connection itself goes to updatehost.
        cfg.versionfile = "https://localhost/kord/kord.xml";
        cfg.sitename = "updates.example.org";
        cfg.downloadpage = "https://updates.example.org/kord/download.html";
        cfg.productid = 17;
        cfg.sendreports = false;
        cfg.checkupdates = false;
        server->answer("4.6.0.0");
    }
    void TearDown() override {
        // Lets any reply a "slow" test left held back answer, so it does not hang over the next
        // test.
        server->release();
        cfg = saved;
        drainMainQueue();
    }

    // Runs the main thread until the version request's result is handled.
    static void finish(TVersionCheck& vc) {
        // The result is handled on the main thread, so the dispatcher is pumped in 20 ms slices
        // until vc.busy() turns false. The loop fails after 60 s.
        ASSERT_TRUE(waitUntil(
            [&] {
                dispatcher().waitAndProcess(20ms);
                return !vc.busy();
            },
            60s));
    }
    // Each poll rereads the log until it holds at least `count` records, and gives up after 30 s.
    static bool serverSaw(size_t count) {
        return waitUntil([&] { return server->requests().size() >= count; }, 30s);
    }

    static HttpsTestServer* server;
    config saved;
};
HttpsTestServer* VersionCheckTest::server = nullptr;

// The fixed start of every failure box. Cases append the library's message and its code in
// parentheses, e.g. an empty reply gives kFailure + " (0)".
const std::string kFailure =
    "error: Could not download file version information from:\nhttps://localhost/kord/kord.xml\n";
const std::string kLatest = "info: You already have the latest version 4.6.0.0 of this program";
// The site in the text is the sitename set in SetUp.
std::string question(const std::string& v) {
    return "question: There is a new version " + v +
           " of this program\navailable at updates.example.org\nDo you want to download it now?";
}

TEST_F(VersionCheckTest, TheOwnVersionComesFromTheBuild) {
    TVersionCheck vc;
    EXPECT_EQ(vc.fFileversion, "4.6.0.0");
    EXPECT_EQ(fileVersion(), "4.6.0.0");
    EXPECT_TRUE(vc.fpresent);
}

TEST_F(VersionCheckTest, RepliesAndFailuresOfTheVersionRequest) {
    enum class Host { Server, Closed, OtherName };
    struct Case {
        const char* name;
        std::string mode, reply;
        Host host;
        // For a '*' pattern, the box must start with the part before the star and end with the
        // part after it. This leaves the library's middle wording free, e.g. for the closed port
        // only the start up to the port number and the ending "(7)" are checked.
        std::vector<std::string> boxes;  // exact, or prefix + "*" + suffix for texts of the library
    };
    const std::string closed = std::to_string(HttpsTestServer::closedPort());
    const Case cases[] = {
        {"newer", "reply", "4.6.0.1", Host::Server, {question("4.6.0.1")}},
        {"same", "reply", "4.6.0.0", Host::Server, {kLatest}},
        {"older", "reply", "4.5.9.9", Host::Server, {kLatest}},
        {"4.10 vs 4.6", "reply", "4.10.0.0", Host::Server, {question("4.10.0.0")}},
        {"trimmed", "reply", " \t4.6.0.1\r\n", Host::Server, {question("4.6.0.1")}},
        {"no dot", "reply", "NotFound", Host::Server, {kLatest}},
        {"an error page is a reply", "status404", "Missing", Host::Server, {kLatest}},
        {"not four numbers", "reply", "4.6.0", Host::Server, {}},
        {"not numbers", "reply", "<html>4.x.y.z</html>", Host::Server, {}},
        {"empty reply", "reply", "", Host::Server, {kFailure + " (0)"}},
        {"blank reply", "reply", " \r\n", Host::Server, {kFailure + " (0)"}},
        {"redirect on the same host", "samehost", "4.6.0.1", Host::Server, {question("4.6.0.1")}},
        {"megabytes", "big", "", Host::Server, {kFailure + "The reply is larger than 65536 bytes (63)"}},
        {"binary bytes", "binary", "", Host::Server, {kFailure + "The reply is not text (8)"}},
        {"redirect to another host",
         "redirect",
         "",
         Host::Server,
         {kFailure + "Redirect to another host refused: https://elsewhere.invalid/kord/kord.xml (8)"}},
        {"server unreachable",
         "reply",
         "4.6.0.1",
         Host::Closed,
         {kFailure + "Failed to connect to localhost port " + closed + "*(7)"}},
        {"certificate for another name",
         "reply",
         "4.6.0.1",
         Host::OtherName,
         {kFailure +
          "SSL: no alternative certificate subject name matches target host name '127.0.0.1'*(60)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->answer(c.reply, c.mode);
        // OtherName connects by IP address, while the certificate names only localhost.
        // Verification therefore fails with code 60.
        cfg.updatehost = c.host == Host::Closed      ? "localhost:" + closed
                         : c.host == Host::OtherName ? "127.0.0.1:" + std::to_string(server->port())
                                                     : server->host();
        RecordingView view;
        TVersionCheck vc(&view);
        vc.Execute();
        finish(vc);
        // The count is checked first, and a mismatch prints the first box. An empty list means no
        // box at all, as for replies that are not four numbers.
        ASSERT_EQ(view.shown.size(), c.boxes.size()) << (view.shown.empty() ? "" : view.shown[0]);
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const std::string& want = c.boxes[i];
            const size_t star = want.find('*');
            if (star == std::string::npos) {
                EXPECT_EQ(view.shown[i], want);
            } else {
                EXPECT_EQ(view.shown[i].substr(0, star), want.substr(0, star)) << view.shown[i];
                EXPECT_TRUE(view.shown[i].ends_with(want.substr(star + 1))) << view.shown[i];
            }
        }
        // No case answers yes, so nothing is ever opened.
        EXPECT_TRUE(view.opened.empty());
    }
}

TEST_F(VersionCheckTest, TheRequestAsTheServerSeesIt) {
    // Earlier tests' requests stay in the shared log, so the check below counts from this point.
    const size_t before = server->requests().size();
    RecordingView view;
    TVersionCheck vc(&view);
    vc.Execute();
    finish(vc);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), before + 1);
    const ReceivedRequest& r = requests.back();
    // The version file's path goes into the pad= parameter with field=version, and the request
    // goes to /pad/getpad.php on the configured host.
    EXPECT_EQ(r.requestLine, "GET /pad/getpad.php?pad=/kord/kord.xml&field=version HTTP/1.1");
    EXPECT_EQ(r.userAgent, "CheckUpdates/1.0");
    EXPECT_EQ(r.cacheControl, "no-cache");
    EXPECT_EQ(r.pragma, "no-cache");
}

TEST_F(VersionCheckTest, YesOpensTheDownloadPage) {
    server->answer("4.7.0.0");
    RecordingView view;
    view.yes = true;
    TVersionCheck vc(&view);
    vc.Execute();
    finish(vc);
    EXPECT_EQ(view.shown, std::vector<std::string>{question("4.7.0.0")});
    EXPECT_EQ(view.opened, std::vector<std::string>{"https://updates.example.org/kord/download.html"});
}

// The site name and the download page may be left empty: the server's name
// stands in for the one, and without the other the news is only told, with
// nothing offered to open.
TEST_F(VersionCheckTest, WithoutSiteOrDownloadPageTheNewsIsOnlyTold) {
    server->answer("4.7.0.0");
    cfg.sitename.clear();
    cfg.downloadpage.clear();
    RecordingView view;
    view.yes = true;
    TVersionCheck vc(&view);
    vc.Execute();
    finish(vc);
    // Without a download page the news arrives as an info box instead of a question, and the site
    // falls back to updatehost, here server->host().
    EXPECT_EQ(view.shown, std::vector<std::string>{"info: There is a new version 4.7.0.0 of this program\n"
                                                   "available at " +
                                                   server->host()});
    EXPECT_TRUE(view.opened.empty());
}

TEST_F(VersionCheckTest, ClosingDuringASlowRequestAbandonsItWithoutABox) {
    // In "slow" mode the server holds the reply until release(), so the request stays pending.
    server->answer("4.6.0.1", "slow");
    const size_t before = server->requests().size();
    RecordingView view;
    {
        TVersionCheck vc(&view);
        vc.Execute();
        // The checker is destroyed only once the server has the request, so it really is freed in
        // the middle of it.
        ASSERT_TRUE(serverSaw(before + 1));
        // The window closes: the checker is freed while the server still
        // holds the reply back (the test would run into its time limit if
        // freeing waited for the reply).
    }
    // Anything the abandoned request posted would be handled here; none of it may show a box.
    dispatcher().processMessages();
    EXPECT_TRUE(view.shown.empty());
}

TEST_F(VersionCheckTest, AnErrorDuringARequestAbandonsItForTheReport) {
    cfg.sendreports = true;
    server->answer("4.6.0.1", "slow");
    const size_t before = server->requests().size();
    RecordingView view;
    TVersionCheck vc(&view);
    vc.Execute();
    ASSERT_TRUE(serverSaw(before + 1));
    vc.reporterror("boom");
    // The report takes over at once: the pending version request is no longer counted as busy.
    EXPECT_FALSE(vc.busy());  // the version request's result will not be shown
    ASSERT_TRUE(serverSaw(before + 2));
    // The held replies answer before the worker is stopped.
    server->release();
    vc.stopWorker();
    dispatcher().processMessages();
    EXPECT_TRUE(view.shown.empty());

    const auto requests = server->requests();
    const ReceivedRequest& r = requests.back();
    // "E:" stays literal, while the rest is percent-encoded, as ' ' becomes %20 and ':' becomes
    // %3A. The message "boom" is followed by " System:" and the system description.
    EXPECT_EQ(r.requestLine,
              "GET /pad/appevents.php?product=17&version=4.6.0.0&type=1&msg=E:%20boom%20System%3A" +
                  percentEncode(systemDescription()) + " HTTP/1.1");
    EXPECT_EQ(r.userAgent, "AppEvents/1.1");
}

TEST_F(VersionCheckTest, TheReportCarriesNoPathsAndItsFailureIsSilent) {
    cfg.sendreports = true;
    const size_t before = server->requests().size();
    RecordingView view;
    TVersionCheck vc(&view);
    // cfg.outpath stands for a path that must not leave the machine: it becomes "<path>", the
    // "/a.wav" after it stays, and the UTF-8 "ä" and the "Call Stack" text are only encoded.
    vc.reporterror("Fehler \xC3\xA4: cannot open " + cfg.outpath + "/a.wav Call Stack: f()+0x1 (kord)");
    ASSERT_TRUE(serverSaw(before + 1));
    const std::string line = server->requests().back().requestLine;
    EXPECT_EQ(line, "GET /pad/appevents.php?product=17&version=4.6.0.0&type=1&msg=E:%20" +
                        percentEncode(
                            "Fehler \xC3\xA4: cannot open <path>/a.wav Call Stack: f()+0x1 (kord) System:" +
                            systemDescription()) +
                        " HTTP/1.1");

    // A report that fails (nothing listens) shows nothing.
    cfg.updatehost = "localhost:" + std::to_string(HttpsTestServer::closedPort());
    // This report goes to a port nothing listens on.
    vc.reporterror("boom");
    vc.stopWorker();
    dispatcher().processMessages();
    EXPECT_TRUE(view.shown.empty());
}

// No server is built in. Until the update server and the version file are
// both set, "Check for Updates..." says so and contacts nothing, the check at
// start-up says the same, and no error report is sent.
TEST_F(VersionCheckTest, WithoutAnUpdateAddressNothingIsAskedAndTheCheckSaysSo) {
    const std::string said = "info: " + noUpdateAddressText();
    EXPECT_EQ(said.rfind("info: No update address is set, so KORD does not check for updates.", 0), 0u)
        << said;
    EXPECT_NE(said.find("Update element in config.xml"), std::string::npos) << said;
    const struct {
        const char* what;
        bool host, versionfile;
    } cases[] = {{"nothing set (the defaults)", false, false},
                 {"no server", false, true},
                 {"no version file", true, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        cfg.updatehost = k.host ? server->host() : "";
        cfg.versionfile = k.versionfile ? "https://localhost/kord/kord.xml" : "";
        cfg.sendreports = true;
        cfg.checkupdates = true;
        const size_t before = server->requests().size();
        RecordingView view;
        TVersionCheck vc(&view);
        vc.Execute();
        // Without an address, no background request is even started.
        EXPECT_FALSE(vc.hasWorker());
        EXPECT_FALSE(vc.busy());
        vc.checkAtStartup();
        EXPECT_FALSE(vc.hasWorker());
        // Execute and checkAtStartup each show the same info box, hence two entries.
        EXPECT_EQ(view.shown, (std::vector<std::string>{said, said}));
        if (!k.host) {
            vc.reporterror("boom");  // reports are allowed, but there is nowhere to send them
            EXPECT_FALSE(vc.hasWorker());
        } else {
            vc.reporterror("boom");  // a report needs the server alone
            ASSERT_TRUE(serverSaw(before + 1));
            vc.stopWorker();
        }
        dispatcher().processMessages();
        // Exactly one request is logged when the host is set, and it is the report; otherwise
        // none.
        EXPECT_EQ(server->requests().size(), before + (k.host ? 1u : 0u));
        EXPECT_TRUE(view.opened.empty());
    }
}

TEST_F(VersionCheckTest, NothingLeavesTheMachineUnlessTheSettingsSaySo) {
    RecordingView view;
    TVersionCheck vc(&view);
    // SetUp left sendreports and checkupdates false, so neither call starts a worker.
    vc.reporterror("boom");  // reports are off
    EXPECT_FALSE(vc.hasWorker());
    vc.checkAtStartup();  // the start-up check is off
    EXPECT_FALSE(vc.hasWorker());

    cfg.checkupdates = true;
    const size_t before = server->requests().size();
    vc.checkAtStartup();
    // The start-up check runs in the background, so it is busy straight after the call.
    EXPECT_TRUE(vc.busy());
    finish(vc);
    EXPECT_EQ(server->requests().size(), before + 1);
    // The start-up check shows the same box as a manual check.
    EXPECT_EQ(view.shown, std::vector<std::string>{kLatest});
}

TEST_F(VersionCheckTest, TheProxyOfTheEnvironmentIsUsed) {
    // The proxy's port has no listener. A connect error naming that port, and not the server's,
    // shows that the request went through the proxy.
    const std::string proxyPort = std::to_string(HttpsTestServer::closedPort());
    setenv("https_proxy", ("http://127.0.0.1:" + proxyPort).c_str(), 1);
    RecordingView view;
    {
        TVersionCheck vc(&view);
        vc.Execute();
        finish(vc);
    }
    // Unset only after vc is destroyed, so the proxy is gone for later tests.
    unsetenv("https_proxy");
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_NE(view.shown[0].find("port " + proxyPort), std::string::npos) << view.shown[0];
}

TEST_F(VersionCheckTest, WithoutItsCaFileTheTestServerIsNotTrusted) {
    cfg.updatecafile = "";
    RecordingView view;
    TVersionCheck vc(&view);
    vc.Execute();
    finish(vc);
    ASSERT_EQ(view.shown.size(), 1u);
    // Without the CA file the test CA is not trusted, and verification fails with code 60, as in
    // the other-name case.
    EXPECT_TRUE(view.shown[0].ends_with("(60)")) << view.shown[0];
}

}  // namespace
