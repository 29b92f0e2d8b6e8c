#include "app/windowed.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "config/config.h"
#include "core/eventlog.h"
#include "engine/engine.h"
#include "monitor/monitor.h"
#include "scheduler/service.h"
#include "ui/access/passform.h"
#include "ui/access/password.h"
#include "ui/browser/browserform.h"
#include "ui/core/appexception.h"
#include "ui/core/logbrowser.h"
#include "ui/core/mainform.h"
#include "ui/core/singleinstance.h"
#include "ui/scheduler/schedulerform.h"
#include "ui/settings/attach.h"
#include "ui/settings/settingsform.h"

namespace kord {

namespace {

// The end of the session (SIGTERM, SIGHUP) or an interrupt from the terminal:
// the main window closes through its normal shutdown, without the close query.
class SessionEndWatch {
public:
    explicit SessionEndWatch(TMainForm& form) {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGTERM);
        sigaddset(&s, SIGINT);
        sigaddset(&s, SIGHUP);
        fd_ = signalfd(-1, &s, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            std::perror("signalfd");
            return;
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, &form);
        QObject::connect(notifier_, &QSocketNotifier::activated, &form, [this, &form] {
            signalfd_siginfo si;
            while (read(fd_, &si, sizeof si) == sizeof si)
                logevent(std::string("Stop requested (") + strsignal(static_cast<int>(si.ssi_signo)) + ")");
            form.endSession();
        });
    }
    ~SessionEndWatch() {
        if (fd_ >= 0) close(fd_);
    }
    SessionEndWatch(const SessionEndWatch&) = delete;
    SessionEndWatch& operator=(const SessionEndWatch&) = delete;

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

int runWindowed(CaptureModule& cards, PostProcessing& post, int argc, char** argv, const char* programName,
                bool record, const std::string& metricsListen) {
    KordApplication app(argc, argv);

    SingleInstance instance;
    if (!instance.acquire()) {
        if (!instance.lockError().empty()) {
            std::fprintf(stderr, "%s: %s\n", programName, instance.lockError().c_str());
            return 1;
        }
        if (instance.activateRunning()) return 0;
        std::fprintf(stderr, "%s: KORD is already running\n", programName);
        return 1;
    }
    installAppExceptionHandler();

    // The windows, created once in this order and reused for the whole run.
    // The main window's creation is the start-up; windows that other parts of
    // KORD add join the order at their places (the settings dialog right after
    // the main window; after the password prompt the MP3 options, recordings
    // browser, naming rules, progress window, schedule editor, channel
    // properties and recording format dialogs).
    // Before the engine, so the snapshots it publishes have somewhere to go
    // from its start-up on.
    Monitor monitor(programName);
    TMainForm MainForm;
    Engine engine(cards, &MainForm, &post);
    engine.publishTo(&monitor.box(), programName);
    QObject::connect(&instance, &SingleInstance::activationRequested, &MainForm, &TMainForm::Restore);
    QObject::connect(&MainForm, &TMainForm::shutdownFinished, &app, &QCoreApplication::quit);
    SessionEndWatch sessionEnd(MainForm);
    bool started = false;
    try {
        engine.startup();
        started = true;
    } catch (const std::exception& e) {
        // The main window stays open with what did start; the steps after the
        // error (the draw timer among them) do not run.
        AppException(e);
    }
    if (started) MainForm.startupFinished();
    // Also after a failed start-up: what did start can be asked about.
    monitor.start(cfg.datapath, metricsListen.empty() ? cfg.metricslisten : metricsListen);
    QObject::connect(&MainForm, &TMainForm::shutdownFinished, &MainForm, [&monitor] { monitor.stop(); });
    // --record arms every channel as the panels' buttons would, so that they
    // show it.
    if (started && record) MainForm.StartAllActionExecute();

    auto* logbrowser = new Tlogbrowser(&MainForm);
    auto* password = new Tpassword(&MainForm);
    auto* prompt = new Tpassform(&MainForm);
    setPassform(prompt);
    MainForm.setLogBrowser(logbrowser);
    MainForm.setPasswordSettings(password);
    // The scheduler window and its schedule editor, on the engine's scheduler.
    if (SchedulerService* scheduler = engine.scheduler()) {
        auto* schedulerForm = new TSchedulerForm(
            *scheduler, [&engine] { return engine.channelCount(); }, &MainForm);
        MainForm.attachWindow(TMainForm::Window::Scheduler, [schedulerForm](bool) {
            schedulerForm->show();
            schedulerForm->raise();
            schedulerForm->activateWindow();
        });
        QObject::connect(&MainForm, &TMainForm::shutdownFinished, schedulerForm, [schedulerForm, &MainForm] {
            MainForm.attachWindow(TMainForm::Window::Scheduler, nullptr);
            delete schedulerForm;
        });
    }

    // The recordings browser, opened by "Recordings Browser..." (Ctrl+B).
    auto* browser = new Tbrowserform(&MainForm);
    MainForm.attachWindow(TMainForm::Window::RecordingsBrowser,
                          [browser](bool afterPassword) { browser->openFromMainWindow(afterPassword); });
    QObject::connect(&MainForm, &TMainForm::shutdownFinished, browser, [browser, &MainForm] {
        MainForm.attachWindow(TMainForm::Window::RecordingsBrowser, nullptr);
        delete browser;
    });

    // The settings dialog and the dialogs it opens; it changes the running
    // recorder through the engine.
    auto* settings = new Tsettings(engine, settingsHost(MainForm), &MainForm);
    attachSettings(MainForm, *settings);
    // The scheduler's list names the channels: it follows every change of them.
    if (auto* schedulerForm = MainForm.findChild<TSchedulerForm*>()) {
        QPointer<TSchedulerForm> schedules(schedulerForm);
        settings->onChannelsChanged = [schedules] {
            if (schedules) schedules->showlist();
        };
    }

    MainForm.show();
    const int rc = app.exec();
    setPassform(nullptr);
    removeAppExceptionHandler();
    return rc;
}

}  // namespace kord
