/*
 * A dialog listing the *.log files of the log folder, rebuilt each time it is shown, with buttons
 * and keys to view, delete or print the selected file. Every action starts from selectedPath,
 * which returns an empty string unless a row is both current and selected; each handler then does
 * nothing. Viewing first tries openExternally, by default a desktop launch guarded by an xdg-mime
 * query. When that is unset or fails, showInside loads the file into a single reused read-only
 * window. Handlers run through guarded, so an exception reaches the application's error box.
 */
#include "ui/core/logbrowser.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTextStream>
#include <QUrl>
#include <QVBoxLayout>

#include "config/config.h"
#include "ui/core/appexception.h"
#include "ui/core/icons.h"
#include "ui/core/printlines.h"

namespace kord {

namespace {
constexpr int kColumnSlack = 25;  // the column is this much narrower than the list

// Whether the desktop has a program for text files: without one, asking it to
// open a log starts a launcher that fails without a word.
bool desktopTextViewer() {
    const QString mime = QStandardPaths::findExecutable("xdg-mime");
    if (QStandardPaths::findExecutable("xdg-open").isEmpty() || mime.isEmpty()) return false;
    QProcess query;
    query.start(mime, {"query", "default", "text/plain"});
    // Runs xdg-mime synchronously on the calling thread: the dialog waits up to 3 seconds, plus 1
    // more after a kill, before falling back.
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    // Needs both a clean exit and a non-blank answer; an empty default means there is no viewer.
    return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

bool openOnDesktop(const QString& path) {
    // The desktop is asked to open the file only after the query says a viewer exists.
    return desktopTextViewer() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
}  // namespace

Tlogbrowser::Tlogbrowser(QWidget* parent) : QDialog(parent) {
    setObjectName("logbrowser");
    setWindowTitle("KORD Log Browser");

    // A header band with the window's purpose, in the list's base colour.
    auto* header = new QLabel("View, print or delete daily log files", this);
    header->setObjectName("header");
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Base);
    header->setForegroundRole(QPalette::Text);
    header->setMargin(10);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);

    files = new QTableWidget(0, 1, this);
    files->setObjectName("files");
    files->setHorizontalHeaderLabels({"Year - Month - Day"});
    files->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    files->horizontalHeader()->setHighlightSections(false);
    files->verticalHeader()->hide();
    files->setShowGrid(true);
    files->setSelectionBehavior(QAbstractItemView::SelectRows);
    files->setSelectionMode(QAbstractItemView::SingleSelection);
    files->setEditTriggers(QAbstractItemView::NoEditTriggers);
    files->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(files, &QTableWidget::cellDoubleClicked, this,
            [this] { guarded([this] { ViewButtonClick(); }); });
    files->installEventFilter(this);

    ViewButton = new QPushButton("&View", this);
    DeleteButton = new QPushButton("&Delete", this);
    PrintButton = new QPushButton("&Print", this);
    CloseButton = new QPushButton("&Close", this);
    // With auto-default off, pressing Enter does not press whichever button has focus.
    for (QPushButton* b : {ViewButton, DeleteButton, PrintButton, CloseButton}) b->setAutoDefault(false);
    connect(ViewButton, &QPushButton::clicked, this, [this] { guarded([this] { ViewButtonClick(); }); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { guarded([this] { DeleteButtonClick(); }); });
    connect(PrintButton, &QPushButton::clicked, this, [this] { guarded([this] { PrintButtonClick(); }); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    // openExternally is a replaceable function. ViewButtonClick checks it for null, so clearing it
    // makes logs always show inside the program.
    openExternally = openOnDesktop;

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ViewButton);
    buttons->addWidget(DeleteButton);
    buttons->addWidget(PrintButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(10, 10, 10, 10);
    body->addWidget(files, 1);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addLayout(body, 1);
    resize(380, 360);
}

QString Tlogbrowser::folder() const {
    // An empty folder_ falls back to the configured log path.
    return folder_.isEmpty() ? QString::fromStdString(cfg.logpath) : folder_;
}

void Tlogbrowser::showEvent(QShowEvent* e) {
    // The listing is rebuilt before the base class shows the dialog, so each opening reads the
    // folder afresh.
    FormShow();
    QDialog::showEvent(e);
}

void Tlogbrowser::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // For a 300-pixel list the column is 275 wide; std::max keeps a very narrow list from giving a
    // negative width.
    files->setColumnWidth(0, std::max(0, files->width() - kColumnSlack));
}

bool Tlogbrowser::eventFilter(QObject* watched, QEvent* e) {
    // The Delete key in the list deletes, like the button.
    if (watched == files && e->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(e)->matches(QKeySequence::Delete)) {
        guarded([this] { DeleteButtonClick(); });
        // Returning true stops the key from reaching the table itself.
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void Tlogbrowser::FormShow() {
    // Dropping all rows first clears the previous listing, items included.
    files->setRowCount(0);
    // Sorted by name, which for "YYYY-MM-DD.log" is the order of the days.
    const QStringList names = QDir(folder()).entryList({"*.log"}, QDir::Files, QDir::Name);
    const QIcon icon = icons::logFile();
    files->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < names.size(); ++row)
        files->setItem(row, 0, new QTableWidgetItem(icon, names[row]));
}

QString Tlogbrowser::selectedPath() const {
    const int row = files->currentRow();
    // A row can be current without being selected, and only a selected row counts. An empty result
    // makes each caller return.
    if (row < 0 || !files->item(row, 0) || !files->item(row, 0)->isSelected()) return {};
    return QDir(folder()).filePath(files->item(row, 0)->text());
}

void Tlogbrowser::ViewButtonClick() {
    const QString path = selectedPath();
    if (path.isEmpty()) return;
    if (openExternally && openExternally(path)) return;
    showInside(path, "No text viewer is set up on this desktop, so the log is shown here.");
}

void Tlogbrowser::showInside(const QString& path, const QString& why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::critical(this, windowTitle(), "Cannot open " + path + ": " + file.errorString());
        return;
    }
    // The log window is built once, on first use, and afterwards reused with new text; it is shown
    // non-modally.
    if (!logWindow_) {
        logWindow_ = new QDialog(this);
        logWindow_->setObjectName("logwindow");
        logNote_ = new QLabel(logWindow_);
        logNote_->setWordWrap(true);
        logText_ = new QPlainTextEdit(logWindow_);
        logText_->setReadOnly(true);
        logText_->setLineWrapMode(QPlainTextEdit::NoWrap);
        logText_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto* close = new QPushButton("&Close", logWindow_);
        connect(close, &QPushButton::clicked, logWindow_, &QDialog::accept);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(close);
        auto* layout = new QVBoxLayout(logWindow_);
        layout->addWidget(logNote_);
        layout->addWidget(logText_, 1);
        layout->addLayout(buttons);
        logWindow_->resize(640, 480);
    }
    logWindow_->setWindowTitle(QFileInfo(path).fileName() + " - " + windowTitle());
    logNote_->setText(why);
    logText_->setPlainText(QString::fromUtf8(file.readAll()));
    // Moving the cursor to the end shows the last entries first.
    logText_->moveCursor(QTextCursor::End);
    logWindow_->show();
    logWindow_->raise();
    logWindow_->activateWindow();
}

void Tlogbrowser::DeleteButtonClick() {
    const QString path = selectedPath();
    if (path.isEmpty()) return;
    const int row = files->currentRow();
    // A file that cannot be deleted leaves the list all the same until the
    // window is shown again.
    QFile::remove(path);
    files->removeRow(row);
    if (files->rowCount() == 0) return;
    // The selection stays at the same index, or moves to the new last row when the last row was
    // removed: with 3 rows, deleting row 2 selects row 1.
    files->selectRow(std::min(row, files->rowCount() - 1));
}

void Tlogbrowser::PrintButtonClick() {
    const QString path = selectedPath();
    if (path.isEmpty()) return;
    const QPrinterInfo printerInfo = QPrinterInfo::defaultPrinter();
    // Without a default printer nothing is read or printed, and the user is told why.
    if (printerInfo.isNull()) {
        QMessageBox::warning(this, windowTitle(),
                             "No printer is set up on this computer, so the log cannot be printed.");
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::critical(this, windowTitle(), "Cannot open " + path + ": " + file.errorString());
        return;
    }
    QStringList lines;
    QTextStream in(&file);
    while (!in.atEnd()) lines << in.readLine();
    QPrinter printer(printerInfo);
    printlines(lines, font(), QFileInfo(path).fileName(), printer);
}

}  // namespace kord
