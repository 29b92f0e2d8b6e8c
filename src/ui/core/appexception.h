#pragma once
// The application's handler for errors that reach the event loop: the error's
// text + " Call Stack: " + the stack trace of where it was thrown goes to the
// error report (the update checker's, when the settings allow reports), the
// error is logged as "Exception detected: " + its text, and is shown in an
// error box; the program keeps running.
//
// Qt cannot carry an exception through its own frames, so errors are caught
// where Qt calls into KORD: in action and button handlers (`guarded`), in the
// main thread's message handlers (the dispatcher's error handler) and, as a
// last net, in KordApplication::notify.
//
// Threads: main thread only.
#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace kord {

void AppException(const std::exception& e);

// Where AppException hands each error's report text for the vendor's error
// report. Unset until the main window's update checker installs it.
void setErrorReportSink(std::function<void(const std::string&)> sink);

// Runs `f`; an error it raises goes to AppException.
void guarded(const std::function<void()>& f);

// Makes AppException the handler of errors raised by the main thread's message
// handlers, and installs a notice sink that shows notices in message boxes.
void installAppExceptionHandler();
// Back to the headless defaults (for tests and the end of the program).
void removeAppExceptionHandler();

// The application object of the windowed program: its title is "KORD" and an
// error that escapes an event handler goes to AppException.
class KordApplication : public QApplication {
public:
    KordApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace kord
