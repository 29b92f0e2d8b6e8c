// "Check for Updates..." in the main window against the tests' local HTTPS
// server: the boxes it shows, the box without an update address (and no
// request), and a window closed while the server holds its reply back.
#include <gtest/gtest.h>

#include <QAction>
#include <chrono>
#include <cstdlib>

#include "access/versioncheck.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "httpsserver.h"
#include "process.h"
#include "testsupport.h"
#include "ui/core/mainform.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;
using namespace std::chrono_literals;

namespace {

class UpdateCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
        server = new HttpsTestServer;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ensureApp();
        drainMainQueue();
        loadconfig(cfg);
        cfg.updatehost = server->host();
        cfg.updatecafile = server->caFile();
        cfg.versionfile = "https://updates.example.org/kord/kord.xml";
        cfg.sitename = "updates.example.org";
        cfg.downloadpage = "https://updates.example.org/kord/download.html";
        form = std::make_unique<TMainForm>();
        form->mainLoopLevel = 0;
        form->show();
        processEvents();
    }
    void TearDown() override {
        server->release();
        form.reset();
        drainMainQueue();
        loadconfig(cfg);
    }
    // Runs the main thread until the request's result has been handled.
    void finish() {
        ASSERT_TRUE(waitUntil(
            [&] {
                processEvents();
                dispatcher().waitAndProcess(20ms);
                return !form->versionCheck()->busy();
            },
            60s));
        processEvents();
    }

    static HttpsTestServer* server;
    std::unique_ptr<TMainForm> form;
};
HttpsTestServer* UpdateCheckTest::server = nullptr;

TEST_F(UpdateCheckTest, TheActionAsksTheServerAndShowsTheAnswer) {
    ASSERT_TRUE(form->UpdateAction->isEnabled());
    struct Case {
        std::string reply;
        QString box;
    };
    const Case cases[] = {
        {"4.6.0.1",
         "QMessageBox: KORD: There is a new version 4.6.0.1 of this program\navailable at "
         "updates.example.org\n"
         "Do you want to download it now?"},
        {"4.6.0.0", "QMessageBox: KORD: You already have the latest version 4.6.0.0 of this program"},
        {"",
         "QMessageBox: KORD: Could not download file version information from:\n"
         "https://updates.example.org/kord/kord.xml\n (0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        server->answer(c.reply);
        DialogScript script;
        script.closeIt();  // "No" to the question; the other boxes just close
        form->UpdateAction->trigger();
        finish();
        EXPECT_EQ(script.shown, QStringList{c.box});
        EXPECT_EQ(script.unexpected, 0);
    }
}

// As installed, no update address is set: the action says so plainly and
// nothing is contacted.
TEST_F(UpdateCheckTest, WithoutAnUpdateAddressTheActionSaysSoAndAsksNobody) {
    cfg.updatehost.clear();
    cfg.versionfile.clear();
    const size_t before = server->requests().size();
    DialogScript script;
    script.closeIt();
    form->UpdateAction->trigger();
    processEvents();
    EXPECT_FALSE(form->versionCheck()->hasWorker());
    EXPECT_EQ(script.shown,
              QStringList{"QMessageBox: KORD: " + QString::fromStdString(noUpdateAddressText())});
    EXPECT_TRUE(script.shown.value(0).contains("No update address is set"));
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(server->requests().size(), before);
}

TEST_F(UpdateCheckTest, ClosingTheWindowAbandonsASlowRequest) {
    server->answer("4.6.0.1", "slow");
    const size_t before = server->requests().size();
    DialogScript script;
    form->UpdateAction->trigger();
    ASSERT_TRUE(waitUntil([&] { return server->requests().size() > before; }, 30s));
    bool closed = false;
    QObject::connect(form.get(), &TMainForm::shutdownFinished, [&] { closed = true; });
    // Freeing the checker ends the request at once; waiting for the reply
    // would run the test into its time limit.
    form->close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(form->versionCheck(), nullptr);
    server->release();
    dispatcher().processMessages();
    processEvents();
    EXPECT_TRUE(script.shown.isEmpty());
}

}  // namespace
