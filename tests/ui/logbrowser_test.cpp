// The log browser's list, viewing a log with or without a desktop viewer,
// its delete selection, and printing with its pagination.
#include "ui/core/logbrowser.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>

#include "core/statuslog.h"
#include "testsupport.h"
#include "ui/core/printlines.h"
#include "ui/core/statuslogview.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;

namespace {

// Each test gets a fresh temporary folder holding four daily logs written out of day order plus
// notes.txt, which is not a .log, so the list's ordering and its file filter are both exercised.
class LogBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        // Each log holds "<its name> line\n", so the view test can compare the shown text exactly.
        for (const char* name : {"2024-05-03.log", "2024-05-01.log", "2024-05-02.log", "2024-05-04.log"})
            writeText(dir / name, std::string(name) + " line\n");
        writeText(dir / "notes.txt", "not a log\n");
        // The folder is set before FormShow, so the list that FormShow shows comes from the
        // temporary folder.
        browser.setFolder(QString::fromStdString(dir.path()));
        browser.FormShow();
    }
    // Collects the text of column 0 of every row, in display order.
    QStringList names() const {
        QStringList out;
        for (int r = 0; r < browser.files->rowCount(); ++r) out << browser.files->item(r, 0)->text();
        return out;
    }
    TempDir dir;
    Tlogbrowser browser;
};

TEST_F(LogBrowserTest, ListsTheDailyLogFilesInDayOrder) {
    EXPECT_EQ(browser.windowTitle(), "KORD Log Browser");
    EXPECT_EQ(browser.files->horizontalHeaderItem(0)->text(), "Year - Month - Day");
    // notes.txt is left out, and the names appear in day order whatever order they were written
    // in.
    EXPECT_EQ(names(), QStringList({"2024-05-01.log", "2024-05-02.log", "2024-05-03.log", "2024-05-04.log"}));
    EXPECT_TRUE(browser.selectedPath().isEmpty());
}

// The cases run one after another on the same browser, each starting from what the last one left.
// Selecting nothing deletes nothing. Row 1 (05-02) goes and 05-03, now at row 1, is selected. Row
// 2, the last (05-04), goes and the selection moves up to 05-03. Row 0 (05-01) goes, leaving
// 05-03. Deleting the only row leaves an empty list with no selection.
TEST_F(LogBrowserTest, DeleteRemovesTheFileAndSelectsItsNeighbour) {
    struct Case {
        int select;  // -1: nothing selected
        QStringList left;
        QString selectedAfter;
    } cases[] = {
        {-1, {"2024-05-01.log", "2024-05-02.log", "2024-05-03.log", "2024-05-04.log"}, ""},
        {1, {"2024-05-01.log", "2024-05-03.log", "2024-05-04.log"}, "2024-05-03.log"},
        {2, {"2024-05-01.log", "2024-05-03.log"}, "2024-05-03.log"},
        {0, {"2024-05-03.log"}, "2024-05-03.log"},
        {0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        if (c.select >= 0) browser.files->selectRow(c.select);
        browser.DeleteButtonClick();
        EXPECT_EQ(names(), c.left);
        const QString sel = browser.selectedPath();
        EXPECT_EQ(QFileInfo(sel).fileName(), c.selectedAfter);
        // The disk must match the list: each file exists exactly when it is still listed.
        for (const char* name : {"2024-05-01.log", "2024-05-02.log", "2024-05-03.log", "2024-05-04.log"})
            EXPECT_EQ(std::filesystem::exists(dir / name), c.left.contains(name)) << name;
    }
}

// "View" hands the log to the desktop's viewer; without one, KORD's own log
// window shows it and says why.
TEST_F(LogBrowserTest, ViewWithoutADesktopViewerShowsTheLogInside) {
    // handed gathers every path given to openExternally across both rounds, so it holds 1 path
    // after the desktop round and 2 after the fallback round.
    QStringList handed;
    for (bool desktop : {true, false}) {
        SCOPED_TRACE(desktop);
        // openExternally is replaced so no desktop program runs; its return value tells the
        // browser whether a viewer took the file.
        browser.openExternally = [&](const QString& path) {
            handed << path;
            return desktop;
        };
        browser.files->selectRow(1);
        browser.ViewButton->click();
        processEvents();
        ASSERT_EQ(handed.size(), desktop ? 1 : 2);
        EXPECT_TRUE(handed.last().endsWith("2024-05-02.log"));
        if (desktop) {
            // When the desktop viewer accepts the file, the browser never creates its own log
            // window.
            EXPECT_EQ(browser.logWindow(), nullptr);
            continue;
        }
        ASSERT_NE(browser.logWindow(), nullptr);
        EXPECT_TRUE(browser.logWindow()->isVisible());
        // The fallback window shows the file's exact content, read-only, with a note saying no
        // text viewer was found.
        EXPECT_EQ(browser.logText()->toPlainText(), "2024-05-02.log line\n");
        EXPECT_TRUE(browser.logText()->isReadOnly());
        EXPECT_TRUE(browser.logNote()->text().contains("No text viewer"))
            << browser.logNote()->text().toStdString();
        EXPECT_TRUE(browser.logWindow()->windowTitle().startsWith("2024-05-02.log"));
        browser.logWindow()->hide();
    }
}

TEST_F(LogBrowserTest, DeleteKeyInTheListDeletesToo) {
    browser.show();
    // The window is shown and the table focused so the key event reaches the list; deleting the
    // last row (05-04) selects the one above, 05-03.
    browser.files->setFocus();
    browser.files->selectRow(3);
    QTest::keyClick(browser.files, Qt::Key_Delete);
    EXPECT_EQ(names().size(), 3);
    EXPECT_FALSE(std::filesystem::exists(dir / "2024-05-04.log"));
    EXPECT_EQ(QFileInfo(browser.selectedPath()).fileName(), "2024-05-03.log");
}

TEST_F(LogBrowserTest, PrintingWithoutAPrinterSaysSo) {
    // The expected message only appears where no default printer is configured, so the test skips
    // elsewhere.
    if (!QPrinterInfo::defaultPrinter().isNull()) GTEST_SKIP() << "a default printer is set up here";
    browser.files->selectRow(0);
    // The script closes the one dialog it expects and records the dialog's text in shown.
    DialogScript script;
    script.closeIt();
    browser.PrintButton->click();
    ASSERT_EQ(script.shown.size(), 1);
    EXPECT_TRUE(script.shown[0].contains("No printer")) << script.shown[0].toStdString();
}

TEST(PrintLinesTest, GeometryIsHalfInchMarginsAndOneAndAHalfLines) {
    // A margin of half an inch is 600 / 2 = 300, and the step is 100 + 100 / 2 = 150; the expected
    // 42 equals (6600 − 300) / 150.
    const PrintGeometry g = printGeometry(600, 100, 6600);
    EXPECT_EQ(g.margin, 300);
    EXPECT_EQ(g.lineStep, 150);
    EXPECT_EQ(g.linesPerPage, 42);
    EXPECT_EQ(printGeometry(600, -100, 6600).lineStep, 150);  // the height's sign does not matter
    // 11 + 11 / 2 in integer arithmetic is 11 + 5 = 16.
    EXPECT_EQ(printGeometry(72, 11, 100).lineStep, 16);       // 11 + 11 div 2
}

// 130 lines at 60 lines per page: 60, 60 and 10, and no empty fourth page.
TEST(PrintLinesTest, PagesBreakAfterTheLinesThatFit) {
    // QPrinter and QFont need an application object to exist.
    ensureApp();
    TempDir dir;
    const QString pdf = QString::fromStdString(dir / "log.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // At 72 dpi, points equal pixels; full page with zero margins makes the printable area the
    // whole 400 × 940 point page.
    printer.setResolution(72);
    printer.setFullPage(true);
    // 10 pt at 72 dpi: 10 pixels, a step of 15, a margin of 36; 36 + 60 x 15 = 936.
    printer.setPageSize(QPageSize(QSizeF(400, 940), QPageSize::Point));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QFont font("DejaVu Sans");
    font.setPointSize(10);
    QStringList lines;
    for (int i = 1; i <= 130; ++i) lines << QString("line %1").arg(i);
    // printlines returns the number of lines put on each page, 60 + 60 + 10 = 130.
    const std::vector<int> pages = printlines(lines, font, "2024-05-01.log", printer);
    EXPECT_EQ(pages, (std::vector<int>{60, 60, 10}));
    EXPECT_EQ(printer.docName(), "2024-05-01.log");

    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    // Page objects are counted by "/Type /Page" followed by a newline, carriage return or space,
    // which excludes the "/Type /Pages" tree node.
    EXPECT_EQ(data.count("/Type /Page\n") + data.count("/Type /Page\r") + data.count("/Type /Page "), 3);
}

}  // namespace

// Once the status log lets its oldest lines go, the list's rows go with them
// and the newest lines stay where the model says.
TEST(StatusLogList, FollowsTheLinesTheStatusLogKeeps) {
    ensureApp();
    StatusLogModel model;
    // A cap of 10 while 25 lines are appended forces the oldest lines out; the default cap is
    // restored afterwards so later tests keep a full log.
    statusLog().setMaxLines(10);
    for (int i = 0; i < 25; ++i) statusLog().append("kept line " + std::to_string(i));
    statusLog().setMaxLines(StatusLog::kDefaultMaxLines);
    ASSERT_EQ(model.rowCount(), static_cast<int>(statusLog().lines().size()));
    ASSERT_LE(model.rowCount(), 10);
    EXPECT_EQ(model.data(model.index(model.rowCount() - 1, 0), Qt::DisplayRole).toString(), "kept line 24");
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString().toStdString(),
              statusLog().lines().front());
}
