/*
 * Routes errors caught at Qt's entry points to AppException. AppException first passes a report
 * text to an optional sink, then logs the error and shows it in a modal box. The sink is a
 * function-local static, empty until setErrorReportSink fills it. installAppExceptionHandler hooks
 * both AppException and message-box notices in; removeAppExceptionHandler leaves errors only
 * logged and drops the notice sink.
 */
#include "ui/core/appexception.h"

#include <QMessageBox>

#include "access/reporttext.h"
#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "core/notice.h"

namespace kord {

namespace {

std::function<void(const std::string&)>& reportSink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

QMessageBox::Icon iconOf(NoticeKind k) {
    switch (k) {
        case NoticeKind::Error:
            return QMessageBox::Critical;
        case NoticeKind::Warning:
            return QMessageBox::Warning;
        default:
            return QMessageBox::Information;
    }
}

void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text) {
    // exec runs a local event loop until Ok is pressed.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

}  // namespace

void setErrorReportSink(std::function<void(const std::string&)> sink) { reportSink() = std::move(sink); }

void AppException(const std::exception& e) {
    if (reportSink()) {
        try {
            // Both building the text and the sink's call sit inside the try, so a failure in
            // either still lets the log entry and the box follow.
            reportSink()(errorReportText(e));
        } catch (...) {
            // The report is a courtesy; it must never hide the error itself.
        }
    }
    logevent(std::string("Exception detected: ") + e.what());
    showBox(QMessageBox::Critical, QCoreApplication::applicationName(), QString::fromStdString(e.what()));
}

void guarded(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        AppException(e);
    }
}

void installAppExceptionHandler() {
    dispatcher().onError([](const std::exception& e) { AppException(e); });
    setNoticeSink([](const Notice& n) {
        showBox(iconOf(n.kind), QString::fromStdString(n.caption), QString::fromStdString(n.text));
    });
}

void removeAppExceptionHandler() {
    dispatcher().onError(
        [](const std::exception& e) { logevent(std::string("Exception detected: ") + e.what()); });
    setNoticeSink(nullptr);
}

KordApplication::KordApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("KORD");
    // The main window hides in the notification area; closing another window
    // then must not end the program. It ends when the main window has shut down.
    setQuitOnLastWindowClosed(false);
}

bool KordApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        AppException(e);
    }
    // Reached only after an exception was handled; the event then counts as not handled.
    return false;
}

}  // namespace kord
