// The fleet in the windows, on the offscreen platform, against a private
// PostgreSQL server: the browser's Fleet view (two recorders' rows, its
// filters and sorting, where an unreachable recording lives, a server that
// cannot be reached) and the settings' Catalogue page (masking, its checks,
// "Test connection").
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <chrono>
#include <fstream>

#include "config/config.h"
#include "fleetdb.h"
#include "testsupport.h"
#include "ui/browser/browserform.h"
#include "ui/browser/fleetmodel.h"
#include "ui/settings/cataloguepage.h"
#include "uitest.h"

namespace kord {
namespace {

using test::catalogueRow;

// Polls the predicate, letting Qt deliver queued events for up to 20 ms per round and then
// sleeping 2 ms, so results posted by background work (catalogue queries, connection tests)
// arrive. It returns false once more than `ms` milliseconds pass without the predicate holding, so
// a stuck query fails an assertion instead of hanging the run.
bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(2000);
    }
    return true;
}

// Wall-clock milliseconds since the Unix epoch, the scale of the times handed to catalogueRow; the
// date filter later compares these times with QDate::currentDate(), so a steady clock would not
// do.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One PostgreSQL server with the catalogue schema is shared by every test of the suite, while each
// test points the global cfg at it and gets cfg back unchanged afterwards.
class FleetWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new test::PgServer;
        // The server's own error text is streamed into the failure message.
        ASSERT_TRUE(server_->start()) << server_->error();
        ASSERT_TRUE(test::createCatalogueSchema(*server_));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        test::ensureApp();
        // The global settings are copied whole so TearDown can restore them, whatever a test
        // changes in cfg.
        saved_ = cfg;
        cfg.catalogueConnection = server_->conninfo();
    }
    void TearDown() override { cfg = saved_; }
    static test::PgServer* server_;
    config saved_;
};
test::PgServer* FleetWindows::server_ = nullptr;

TEST_F(FleetWindows, TheFleetViewListsEveryRecorderFiltersSortsAndSaysWhereARecordingLives) {
    test::TempDir archive;
    // One hour ago: "here" and "away" (one minute later) land on today or yesterday, and "older"
    // lands 3 × 86400000 ms = three days earlier, outside a filter from yesterday to today.
    const int64_t t = nowMs() - 3600000;
    FleetRecording here = catalogueRow("studio-a", "Studio 1", t);
    // Only "here" gets a real file on this machine, starting with "RIFF"; "away" keeps
    // catalogueRow's path, which must be reported as not reachable.
    here.path = archive / "Studio 1.wav";
    std::ofstream(here.path) << "RIFF";
    const FleetRecording away = catalogueRow("studio-b", "Talk", t + 60000);
    const FleetRecording older = catalogueRow("studio-b", "Studio 2", t - 86400000 * 3);
    ASSERT_TRUE(test::insertRows(*server_, {here, away, older}));

    Tbrowserform form;
    form.show();
    test::processEvents();
    // Tab 1 is the Fleet view; it is enabled because SetUp gave cfg a catalogue connection.
    EXPECT_TRUE(form.viewTabs->isTabEnabled(1));
    form.viewTabs->setCurrentIndex(1);
    ASSERT_TRUE(form.fleetShown());
    // The fleet query runs in the background; rows are read only after fleetBusy drops.
    ASSERT_TRUE(waitFor([&] { return !form.fleetBusy(); }));
    auto listed = [&] {
        std::vector<std::string> out;
        for (const FleetRecording& r : form.fleetModel->rows()) out.push_back(r.recorder + "/" + r.channel);
        return out;
    };
    // Default order is newest first: Talk at t + 60000, Studio 1 at t, Studio 2 at t minus three
    // days.
    EXPECT_EQ(listed(), (std::vector<std::string>{"studio-b/Talk", "studio-a/Studio 1", "studio-b/Studio 2"}));
    EXPECT_FALSE(form.fleetMessage->isVisible());
    // Three rows come from two distinct recorders, studio-a and studio-b.
    EXPECT_EQ(form.statusPanels[0]->text(), "Fleet: 2 recorder(s)");
    EXPECT_FALSE(form.delButton->isEnabled());
    EXPECT_TRUE(form.refreshbutton->isEnabled());

    // Sorting by a header, then reversed by a second click.
    form.fleetFiles->horizontalHeader()->sectionClicked(static_cast<int>(FleetColumn::Channel));
    // Sorting needs no wait, so it happens in the model without a new query; ascending by channel
    // gives "Studio 1" < "Studio 2" < "Talk", and the second click reverses it.
    EXPECT_EQ(listed(), (std::vector<std::string>{"studio-a/Studio 1", "studio-b/Studio 2", "studio-b/Talk"}));
    form.fleetFiles->horizontalHeader()->sectionClicked(static_cast<int>(FleetColumn::Channel));
    EXPECT_EQ(listed(), (std::vector<std::string>{"studio-b/Talk", "studio-b/Studio 2", "studio-a/Studio 1"}));

    // The same filters as this recorder's list: a channel text, days.
    form.filterstring->setText("STUDIO");
    // Upper-case "STUDIO" still matches "Studio 1" and "Studio 2" but not "Talk", so the match
    // ignores case; the descending channel order from the header clicks survives the requery.
    form.enablefilterstring->click();
    ASSERT_TRUE(waitFor([&] { return !form.fleetBusy(); }));
    EXPECT_EQ(listed(), (std::vector<std::string>{"studio-b/Studio 2", "studio-a/Studio 1"}));
    // A range from yesterday to today drops "older", recorded three days ago.
    form.filterstart->setDate(QDate::currentDate().addDays(-1));
    form.filterstop->setDate(QDate::currentDate());
    form.enabledatefilter->click();
    ASSERT_TRUE(waitFor([&] { return !form.fleetBusy(); }));
    EXPECT_EQ(listed(), (std::vector<std::string>{"studio-a/Studio 1"}));  // not the one of three days ago

    // A recording of another machine whose path is not here says where it is.
    form.enablefilterstring->click();
    form.enabledatefilter->click();
    ASSERT_TRUE(waitFor([&] { return !form.fleetBusy(); }));
    const auto& rows = form.fleetModel->rows();
    // The row is looked up, not assumed, because the order left by the earlier sorting decides
    // where Talk sits.
    const int awayRow = static_cast<int>(std::find_if(rows.begin(), rows.end(),
                                                      [](const FleetRecording& r) { return r.channel == "Talk"; }) -
                                         rows.begin());
    form.fleetFiles->selectRow(awayRow);
    form.playButtonClick();
    // The message joins the row's recorder and path in the same form fleetPlayable writes into its
    // "where" text.
    EXPECT_EQ(form.playerMessage->text().toStdString(), "on studio-b: " + away.path + ", not reachable from here");

    // Back to this recorder's own list and its tools.
    form.viewTabs->setCurrentIndex(0);
    EXPECT_FALSE(form.fleetShown());
    EXPECT_TRUE(form.delButton->isEnabled());
}

TEST_F(FleetWindows, WithoutACatalogueOrAServerTheViewSaysSoAndNeverHangs) {
    // With an empty connection string the Fleet tab is disabled, and even a direct showFleet(true)
    // does not switch to it.
    cfg.catalogueConnection.clear();
    {
        Tbrowserform form;
        form.show();
        test::processEvents();
        EXPECT_FALSE(form.viewTabs->isTabEnabled(1));
        form.showFleet(true);
        EXPECT_FALSE(form.fleetShown());
    }
    const std::string secret = "view-secret-9";
    // A socket directory that does not exist makes the connection fail without a server; the
    // password carries a marker so the test can check the shown error never repeats it.
    cfg.catalogueConnection = "host=/nonexistent-kord-socket-dir user=kord password=" + secret;
    Tbrowserform form;
    form.show();
    test::processEvents();
    form.showFleet(true);
    // A failed connection must still clear fleetBusy within waitFor's 20 s and leave the model
    // empty.
    ASSERT_TRUE(waitFor([&] { return !form.fleetBusy(); }));
    EXPECT_TRUE(form.fleetMessage->isVisible());
    const std::string message = form.fleetMessage->text().toStdString();
    EXPECT_NE(message.find("cannot be reached"), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
    EXPECT_EQ(form.fleetModel->rowCount(), 0);
}

TEST(FleetPlayable, OnlyAPlainReadableAudioFileOfItsFormatIsPlayed) {
    test::TempDir dir;
    std::ofstream(dir / "a.wav") << "RIFF";
    std::ofstream(dir / "b.flac") << "fLaC";
    struct Case {
        std::string path, format;
        bool playable;
    };
    // Every case sets only path and format on the same row. "where" must be empty exactly when the
    // file is playable, and otherwise hold "on studio-b: <path>, not reachable from here". The
    // ".." case names the existing a.wav through dir/../<dir's last component>/a.wav, and
    // /etc/passwd exists but is not a wav.
    const Case cases[] = {
        {dir / "a.wav", "wav", true},
        {dir / "b.flac", "flac", true},
        {dir / "missing.wav", "wav", false},
        {dir / "b.flac", "wav", false},               // not what the row says it is
        {dir / "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/a.wav", "wav", false},  // a ".." step
        {"a.wav", "wav", false},                      // relative
        {dir.path() + "/", "wav", false},             // a folder
        {"/etc/passwd", "wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.format);
        FleetRecording r = catalogueRow("studio-b", "Talk", 0);
        r.path = c.path;
        r.format = c.format;
        std::string where;
        EXPECT_EQ(fleetPlayable(r, where), c.playable);
        EXPECT_EQ(where.empty(), c.playable);
        if (!c.playable) {
            EXPECT_EQ(where, "on studio-b: " + c.path + ", not reachable from here");
        }
    }
}

TEST_F(FleetWindows, TheCataloguePageMasksChecksAndTestsTheConnection) {
    CataloguePage page;
    // The copy of cfg holds the test server's connection string, which carries a password, so fill
    // starts in Password echo mode.
    config c = cfg;
    c.catalogueRecorder = "studio-a";
    page.fill(c);
    EXPECT_EQ(page.connection->echoMode(), QLineEdit::Password);  // the string holds a password
    // Reveal switches to Normal, and editing the text afterwards does not mask it again.
    page.reveal->click();
    EXPECT_EQ(page.connection->echoMode(), QLineEdit::Normal);
    page.connection->setText("host=db user=kord");
    EXPECT_EQ(page.connection->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(page.recorder->placeholderText().isEmpty());  // the host name

    // Surrounding spaces are trimmed and accepted, an empty string is accepted, and an embedded
    // newline is refused; a refused read leaves out.catalogueConnection at c's value.
    const struct {
        QString connection;
        bool ok;
    } reads[] = {{"  host=db user=kord  ", true}, {"", true}, {"host=db\nuser=x", false}};
    for (const auto& r : reads) {
        page.connection->setText(r.connection);
        config out = c;
        QString problem;
        EXPECT_EQ(page.read(out, problem), r.ok) << r.connection.toStdString();
        EXPECT_EQ(out.catalogueConnection,
                  r.ok ? r.connection.trimmed().toStdString() : c.catalogueConnection);
    }

    const std::string wrong = "page-secret-5";
    // The right connection string must report "Connected to PostgreSQL", and a wrong password a
    // text starting with "Failed: ". Neither result may show the real or the wrong password.
    const struct {
        std::string conninfo;
        const char* starts;
    } tests[] = {
        {server_->conninfo(), "Connected to PostgreSQL"},
        {server_->conninfoWithPassword(wrong), "Failed: "},
    };
    for (const auto& t : tests) {
        page.connection->setText(QString::fromStdString(t.conninfo));
        page.testClick();
        // The test runs in the background: the button is disabled at once and enabled again only
        // when testing() turns false.
        EXPECT_FALSE(page.testButton->isEnabled());
        ASSERT_TRUE(waitFor([&] { return !page.testing(); }));
        EXPECT_TRUE(page.testButton->isEnabled());
        const std::string shown = page.testResult->text().toStdString();
        // rfind with a start position of 0 is a prefix check: it returns 0 only when the text
        // begins with the expected words.
        EXPECT_EQ(shown.rfind(t.starts, 0), 0u) << shown;
        EXPECT_EQ(shown.find(server_->password()), std::string::npos) << shown;
        EXPECT_EQ(shown.find(wrong), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace kord
