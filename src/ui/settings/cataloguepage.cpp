/*
 * Builds the "Catalogue" page. fill and read move the connection string and the recorder name
 * between the widgets and a config, and read rejects control characters and overlong strings
 * before writing anything. maskConnection shows the string as dots whenever maskPassword would
 * alter it and "Show" is off. testClick runs the `check` function on a detached thread. A Mailbox
 * held through a shared_ptr by both the page and each thread tells the thread whether the page
 * still exists: the destructor clears `alive` under the Mailbox lock, and the thread queues its
 * result only after seeing `alive` under that same lock. A queued result is also dropped when a
 * newer test has started since.
 */
#include "ui/settings/cataloguepage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/conninfo.h"
#include "platform/paths.h"

namespace kord {

namespace {

QLabel* note(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// Code points below 0x20, including tab and newline, and DEL (0x7F) count as control characters.
bool hasControl(const QString& s) {
    for (QChar ch : s)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) return true;
    return false;
}

QString hostName() {
    // The buffer starts zeroed and one byte less than its size is passed, so the last byte stays 0
    // and the name ends there even if gethostname truncates it.
    char name[256] = {};
    // If gethostname fails, the placeholder reads "this machine" instead.
    return gethostname(name, sizeof name - 1) == 0 ? QString::fromLocal8Bit(name) : QString("this machine");
}

}  // namespace

// What a test's thread and the page share: the thread posts its result only
// while the page lives.
struct CataloguePage::Mailbox {
    // Guards `alive`, so a thread's check-and-post step and the destructor's clearing never
    // interleave.
    std::mutex lock;
    // Cleared only by the page's destructor; while it is false no thread queues a call on the
    // page.
    bool alive = true;
};

// Each test thread holds its own copy of this pointer, so the Mailbox outlives the page for as
// long as any test thread is still running.
CataloguePage::CataloguePage(QWidget* parent) : QWidget(parent), mailbox_(std::make_shared<Mailbox>()) {
    setObjectName("catalogue");

    auto* box = new QGroupBox("  Fleet Catalogue  ", this);
    connection = new QLineEdit(box);
    connection->setObjectName("connection");
    connection->setPlaceholderText("none (host=db.example dbname=kord user=recorder)");
    reveal = new QToolButton(box);
    reveal->setObjectName("reveal");
    reveal->setText("Show");
    reveal->setCheckable(true);
    reveal->setToolTip("Show the connection string as typed, password included");
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(connection, 1);
    line->addWidget(reveal);
    recorder = new QLineEdit(box);
    recorder->setObjectName("recorder");
    recorder->setPlaceholderText(hostName());
    recorder->setMaxLength(200);
    testButton = new QPushButton("&Test connection", box);
    testButton->setObjectName("testButton");
    testResult = new QLabel(box);
    testResult->setObjectName("testResult");
    testResult->setWordWrap(true);
    // The result can be selected with the mouse, so an error message can be copied.
    testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout(box);
    form->addRow("Connection string:", line);
    form->addRow(note(box,
                      "A PostgreSQL connection string or URI shared by every recorder of the fleet; empty "
                      "keeps no catalogue. A password may also come from ~/.pgpass or PGPASSWORD instead."));
    form->addRow("This recorder's name:", recorder);
    form->addRow(note(box, "How the other recorders' browsers name this one; empty: the host name."));
    auto* test = new QHBoxLayout;
    test->addWidget(testButton);
    test->addStretch(1);
    form->addRow(test);
    form->addRow(testResult);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(box);
    layout->addStretch(1);

    connect(testButton, &QPushButton::clicked, this, &CataloguePage::testClick);
    // The masking is re-evaluated on every edit and on every toggle of "Show", so typing a
    // password into the string turns on the dots at once.
    connect(connection, &QLineEdit::textChanged, this, &CataloguePage::maskConnection);
    connect(reveal, &QToolButton::toggled, this, &CataloguePage::maskConnection);
}

CataloguePage::~CataloguePage() {
    // Because the lock is held here, a thread that has already seen `alive` finishes queuing its
    // call before the destructor goes on, and no thread queues one afterwards.
    std::lock_guard<std::mutex> hold(mailbox_->lock);
    mailbox_->alive = false;
}

void CataloguePage::maskConnection() {
    const std::string text = connection->text().toStdString();
    // The string counts as secret exactly when maskPassword changes it, which means it found
    // something to hide.
    const bool secret = maskPassword(text) != text;
    connection->setEchoMode(secret && !reveal->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
}

void CataloguePage::fill(const config& c) {
    // "Show" is switched off on every fill, so a loaded string always starts out masked.
    reveal->setChecked(false);
    connection->setText(QString::fromStdString(c.catalogueConnection));
    recorder->setText(QString::fromStdString(c.catalogueRecorder));
    testResult->clear();
    // Called explicitly because the setText and setChecked calls above emit their signals only
    // when something changes.
    maskConnection();
}

bool CataloguePage::read(config& c, QString& problem) const {
    const QString conn = connection->text().trimmed();
    const QString name = recorder->text().trimmed();
    // The 4096 limit counts UTF-16 code units of the trimmed string.
    if (hasControl(conn) || conn.size() > 4096) {
        problem = "The catalogue's connection string cannot hold control characters or be longer than 4096 "
                  "characters.";
        return false;
    }
    if (hasControl(name)) {
        problem = "The recorder's name cannot hold control characters.";
        return false;
    }
    // Both fields are written only after both checks have passed.
    c.catalogueConnection = conn.toStdString();
    c.catalogueRecorder = name.toStdString();
    return true;
}

void CataloguePage::testClick() {
    const std::string conninfo = connection->text().trimmed().toStdString();
    // An empty string gives an immediate answer without starting a thread, and `tested` is still
    // emitted so anyone waiting learns that the test ended.
    if (conninfo.empty()) {
        testResult->setText("No connection string: no catalogue is kept.");
        emit tested();
        return;
    }
    testing_ = true;
    testButton->setEnabled(false);
    // Even the progress message shows the string with its password masked.
    testResult->setText("Connecting to " + QString::fromStdString(maskPassword(conninfo)) + "...");
    // Each test gets a number; a result whose number is no longer test_ is dropped, so only the
    // latest test updates the page and enables the button again.
    const unsigned test = ++test_;
    // The thread receives conninfo and a copy of `check` by value, so it never reads the page's
    // members; `this` is used only as the target of the queued call.
    std::thread([this, test, conninfo, run = check, mailbox = mailbox_] {
        // The check runs outside the lock, so a slow connection attempt never holds up the page's
        // destructor.
        const FleetCheck result = run(conninfo);
        std::lock_guard<std::mutex> hold(mailbox->lock);
        if (!mailbox->alive) return;
        // The result is queued to the page's thread, so all widget changes happen on the main
        // thread.
        QMetaObject::invokeMethod(
            this,
            [this, test, result] {
                if (test != test_) return;
                testing_ = false;
                testButton->setEnabled(true);
                // The message was made without the password; masking again
                // costs nothing.
                const QString text = QString::fromStdString(maskPassword(result.message));
                testResult->setText(result.ok ? text : "Failed: " + text);
                // Green for success and red for failure.
                testResult->setStyleSheet(result.ok ? "color: #006000" : "color: #a00000");
                emit tested();
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace kord
