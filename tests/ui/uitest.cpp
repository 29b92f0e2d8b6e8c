/*
 * Shared Qt test harness. ensureApp builds one offscreen QApplication, which a gtest global
 * environment creates before any test runs, and processEvents drains queued work. FakeCards makes
 * one capture device per entry in its input list. DialogScript watches Show events across the
 * whole application and answers each dialog from its own event loop with the next queued step. A
 * dialog that shows up when no steps remain is rejected and counted as unexpected.
 */
#include "uitest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "config/config.h"
#include "config/password.h"
#include "recording/capturedevice.h"
#include "ui/access/passform.h"

namespace kord::test {

namespace {
// The offscreen platform warns about every window feature it lacks.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (type == QtWarningMsg && msg.startsWith("This plugin does not support")) return;
    if (msg.contains("systemTrayWindowChanged")) return;  // no notification area offscreen
    qt_message_output(type, context, msg);
}
}  // namespace

void ensureApp() {
    if (QApplication::instance()) return;
    // The platform must be set before the QApplication is built, because the plugin is chosen when
    // it is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(quietHandler);
    // These are static because QApplication keeps references to argc and argv for as long as it
    // exists.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    app->setApplicationName("KORD");
    // Otherwise closing a test's last window would quit the application for every later test.
    app->setQuitOnLastWindowClosed(false);
}

namespace {
// Makes the application before any test, so fixtures may hold widgets.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureApp(); }
};
[[maybe_unused]] ::testing::Environment* const appEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);
}  // namespace

void processEvents() {
    // Three rounds also run events that were posted while earlier ones were being handled.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

bool FakeCards::startsoundcards() {
    // Returns false when no inputs were configured, even though the loop then adds no devices.
    for (size_t i = 0; i < inputs_.size(); ++i) devices_.push_back(std::make_unique<TCaptureDevice>());
    return !inputs_.empty();
}

void FakeCards::closesoundcards() {
    for (auto& d : devices_) {
        // Each device's connections are cleared under its own list lock before the devices are
        // destroyed.
        std::lock_guard g(d->listLock());
        d->connected.clear();
    }
    devices_.clear();
}

TCaptureDevice* FakeCards::capture(int card) const {
    return card >= 0 && card < cardcount() ? devices_[static_cast<size_t>(card)].get() : nullptr;
}

int FakeCards::inputcount(TCaptureDevice* d, bool stereo) const {
    for (size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i].get() == d) return stereo ? inputs_[i] / 2 : inputs_[i];
    return 0;
}

DialogScript::DialogScript() { qApp->installEventFilter(this); }
DialogScript::~DialogScript() { qApp->removeEventFilter(this); }

DialogScript& DialogScript::typePassword(const QString& text, bool ok) {
    return then([this, text, ok](QDialog* d) {
        auto* prompt = qobject_cast<Tpassform*>(d);
        if (!prompt) {
            ADD_FAILURE() << "expected the password prompt, got " << d->objectName().toStdString();
            d->reject();
            return;
        }
        // A wrong password confirmed is answered with a message that says so:
        // it is the next dialog.
        if (ok && !checkPassword(cfg.password, text.toStdString())) {
            // Pushing to the front makes the error box get answered before any step that was
            // queued later.
            steps_.push_front([](QDialog* box) {
                EXPECT_NE(qobject_cast<QMessageBox*>(box), nullptr) << box->objectName().toStdString();
                box->accept();
            });
        }
        prompt->Edit1->setText(text);
        (ok ? prompt->OkButton : prompt->CancelButton)->click();
    });
}

DialogScript& DialogScript::closeIt() {
    return then([](QDialog* d) { d->reject(); });
}

bool DialogScript::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::Show) {
        auto* d = qobject_cast<QDialog*>(o);
        if (d && d->isWindow()) {
            // Answer from the dialog's own event loop, once it runs.
            QPointer<QDialog> p(d);
            // The zero-delay timer runs once the dialog's modal loop is going. QPointer drops the
            // call if the dialog was deleted first.
            QTimer::singleShot(0, this, [this, p] {
                if (p && p->isVisible()) handle(p);
            });
        }
    }
    // The Show event always goes on to the dialog unchanged.
    return false;
}

void DialogScript::handle(QDialog* d) {
    if (auto* box = qobject_cast<QMessageBox*>(d))
        shown << "QMessageBox: " + box->windowTitle() + ": " + box->text();
    else
        shown << d->objectName();
    if (steps_.empty()) {
        ++unexpected;
        d->reject();
        return;
    }
    // The step is moved out and popped before it runs, so a step that queues more steps changes
    // the deque safely.
    Step s = std::move(steps_.front());
    steps_.pop_front();
    s(d);
}

}  // namespace kord::test
