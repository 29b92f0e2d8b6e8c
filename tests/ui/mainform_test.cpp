// The main window on fake cards: the panel grid and window size, re-laying on
// resize, the status and log messages, the toggles, the actions and menus,
// every protected place, stopping all channels, the session end, the
// notification area with its alarm notifications and the application's
// exception handler.
#include "ui/core/mainform.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "config/config.h"
#include "config/desktop.h"
#include "config/password.h"
#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "core/statuslog.h"
#include "process.h"
#include "recording/channel.h"
#include "testsupport.h"
#include "ui/access/password.h"
#include "ui/core/appexception.h"
#include "ui/core/helpwindow.h"
#include "ui/core/logbrowser.h"
#include "ui/core/statuslogview.h"
#include "ui/display/recordbutton.h"
#include "ui/display/tdisplay.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;

namespace uitest {
// Throwers with names of their own, for the stack traces of the reports.
[[gnu::noinline]] void throwBoom() { throw std::runtime_error("boom"); }
[[gnu::noinline]] void failToWrite() { throw std::runtime_error("disk gone"); }
}  // namespace uitest

namespace {

class TestForm : public TMainForm {
public:
    bool tray = false;
    // The notifications shown: "title|text|raised" or "...|cleared".
    QStringList messages;

protected:
    bool trayAvailable() const override { return tray; }
    void trayMessage(const QString& title, const QString& text, bool raised) override {
        messages << title + "|" + text + "|" + (raised ? "raised" : "cleared");
    }
};

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        drainMainQueue();
        dispatcher().processMessages();
        panelWidth = 230;
        loadconfig(cfg);
    }
    void TearDown() override {
        stop();
        drainMainQueue();
        panelWidth = 230;
        loadconfig(cfg);
    }

    // Starts the program with `channels` manual rows on one card of 8 inputs.
    void start(int channels, int columns, bool showlog = true) {
        config c = cfg;
        c.chcount = channels;
        c.columns = columns;
        c.showlog = showlog;
        for (int i = 0; i < channels; ++i)
            c.channels[i] = {0, i,    "Ch" + std::to_string(i), 32768, sandbox.root() + "/rec", 1, 5, 2,
                             1, false};
        saveconfig(c);
        cards = std::make_unique<FakeCards>(std::vector<int>{8});
        form = std::make_unique<TestForm>();
        form->mainLoopLevel = 0;  // these tests run without QApplication::exec
        engine = std::make_unique<Engine>(*cards, form.get());
        engine->startup();
        form->startupFinished();
        form->show();
        processEvents();
    }
    void stop() {
        engine.reset();
        form.reset();
        cards.reset();
        drainMainQueue();
    }

    TDisplay& panel(int i) { return *form->displaylist()[static_cast<size_t>(i)]; }
    QPoint panelPos(int i) { return panel(i).mapTo(form.get(), QPoint(0, 0)); }
    bool waitFor(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 3000) processEvents();
        return done();
    }

    AppDataSandbox sandbox;
    std::unique_ptr<FakeCards> cards;
    std::unique_ptr<TestForm> form;
    std::unique_ptr<Engine> engine;
};

// The minimum width counts columns at the default panel width (234 a column)
// whatever width the panels were stored with.
TEST_F(MainFormTest, ThreeChannelsInTwoColumns) {
    struct Case {
        bool showlog;
        int storedWidth;
    } cases[] = {{true, 230}, {false, 230}, {true, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.showlog ? "status log shown, " : "status log hidden, ") +
                     std::to_string(c.storedWidth));
        panelWidth = c.storedWidth;  // saved with the settings, loaded at start
        start(3, 2, c.showlog);
        ASSERT_EQ(panelWidth, c.storedWidth);
        const int T = form->bandBarHeight();
        EXPECT_GT(T, 0);
        EXPECT_EQ(panelPos(0), QPoint(8, T + 1));
        EXPECT_EQ(panelPos(1), QPoint(panelWidth + 12, T + 1));
        EXPECT_EQ(panelPos(2), QPoint(8, T + kPanelHeight + 2));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(panel(i).size(), QSize(c.storedWidth, 58));
            EXPECT_EQ(panel(i).dispWidth, c.storedWidth - 100);
            EXPECT_TRUE(panel(i).isVisible());
        }
        EXPECT_EQ(form->meterstrip.width(), c.storedWidth - 100);
        const int H = T + 2 * (kPanelHeight + 1) + 28;
        EXPECT_EQ(form->height(), H + (c.showlog ? 100 : 0));
        EXPECT_EQ(form->width(), 2 * (c.storedWidth + 4) + 12);
        // Smaller than that, the panels scroll: one row and a few log lines.
        EXPECT_EQ(form->minimumHeight(), T + kPanelHeight + 2 + 28 + (c.showlog ? 48 : 0));
        EXPECT_EQ(form->minimumWidth(), 2 * 234 + 12);
        EXPECT_EQ(form->LogMemo->isVisible(), c.showlog);
        if (c.showlog) {
            EXPECT_EQ(form->LogMemo->geometry().translated(0, T), QRect(0, H, form->width(), 100));
        }
        stop();
        panelWidth = 230;
    }
}

// One column is not narrower than the caption and the menu need; its panel
// fills the width.
TEST_F(MainFormTest, OneChannelInFourColumnsKeepsOneColumnAndSavesIt) {
    start(1, 4);
    EXPECT_EQ(cfg.columns, 1);
    EXPECT_GE(form->width(), 360);
    EXPECT_EQ(form->width(), form->minimumWidth());
    EXPECT_GE(form->width(), form->fontMetrics().horizontalAdvance(form->windowTitle()) + 150);
    EXPECT_GE(form->width(), form->ActionMainMenuBar1->sizeHint().width());
    EXPECT_EQ(panelWidth, form->width() - 16);
    EXPECT_EQ(panelPos(0), QPoint(8, form->bandBarHeight() + 1));
    form->close();
    EXPECT_TRUE(form->shutDown());
    config saved;
    loadconfig(saved);
    EXPECT_EQ(saved.columns, 1);
}

// The panels follow the width while a column stays wider than 116 pixels;
// below that the layout stays as it was.
TEST_F(MainFormTest, ResizingWidensAndNarrowsPanelsDownToTheLimit) {
    start(2, 2);
    EXPECT_TRUE(form->DrawTimer.isActive());
    form->setMinimumWidth(0);
    struct Case {
        int width;
        int panel;
    } cases[] = {
        {12 + 2 * 304, 300}, {12 + 2 * 117, 113}, {12 + 2 * 116, 113}, {150, 113}, {12 + 2 * 234, 230}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        form->resize(c.width, form->height());
        processEvents();
        ASSERT_EQ(form->width(), c.width);
        EXPECT_EQ(panelWidth, c.panel);
        EXPECT_EQ(form->meterstrip.width(), c.panel - 100);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(panel(i).width(), c.panel);
            EXPECT_EQ(panel(i).dispWidth, c.panel - 100);
        }
        EXPECT_EQ(panelPos(1).x(), c.panel + 12);
        EXPECT_TRUE(form->DrawTimer.isActive());
    }
}

TEST_F(MainFormTest, StatusMessagesSetTheNamedPanelOnly) {
    start(2, 1);
    auto post = [](int id, int code) { mainQueue().post(Message{MessageId::DrawStatus, id, code, {}, {}}); };
    post(99, 1);
    post(-1, 1);
    post(1, 7);
    post(1, 1);
    post(0, 2);
    dispatcher().processMessages();
    EXPECT_EQ(panel(0).lbl->text(), "Status: Listen...");
    EXPECT_EQ(panel(1).lbl->text(), "Status: Recording");
    EXPECT_EQ(panel(1).lbl->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(MainFormTest, LogLinesAreAppendedAndScrolledIntoViewAlsoWhileHidden) {
    start(1, 1);
    for (int i = 0; i < 30; ++i) logevent("line " + std::to_string(i));
    dispatcher().processMessages();
    processEvents();
    QAbstractItemModel* model = form->LogMemo->model();
    ASSERT_EQ(model->rowCount(), static_cast<int>(statusLog().lines().size()));
    const QModelIndex last = model->index(model->rowCount() - 1, 0);
    EXPECT_TRUE(model->data(last).toString().endsWith("; line 29"));
    EXPECT_TRUE(form->LogMemo->viewport()->rect().intersects(form->LogMemo->visualRect(last)));
    EXPECT_EQ(form->LogMemo->palette().color(QPalette::Base), QColor(28, 61, 125));

    form->StatusLogAction->trigger();
    logevent("while hidden");
    dispatcher().processMessages();
    EXPECT_TRUE(model->data(model->index(model->rowCount() - 1, 0)).toString().endsWith("; while hidden"));
}

TEST_F(MainFormTest, TogglesChangeTheWindowAndTheSettings) {
    start(2, 1);
    const int T = form->bandBarHeight();
    const int H = T + 2 * (kPanelHeight + 1) + 28;
    ASSERT_EQ(form->height(), H + 100);

    form->StatusLogAction->trigger();
    processEvents();
    EXPECT_FALSE(cfg.showlog);
    EXPECT_FALSE(form->LogMemo->isVisible());
    EXPECT_EQ(form->height(), H);
    form->StatusLogAction->trigger();
    processEvents();
    EXPECT_TRUE(cfg.showlog);
    EXPECT_TRUE(form->LogMemo->isVisible());
    EXPECT_EQ(form->height(), H + 100);
    EXPECT_EQ(form->LogMemo->height(), 100);

    // Without the toolbar the panels move up; the window keeps its height
    // (the status log takes the room).
    form->ToolbarAction->trigger();
    processEvents();
    EXPECT_FALSE(cfg.toolbar);
    EXPECT_FALSE(form->ToolBar1->isVisible());
    const int T2 = form->bandBarHeight();
    EXPECT_LT(T2, T);
    EXPECT_EQ(panelPos(0), QPoint(8, T2 + 1));
    EXPECT_EQ(form->height(), H + 100);
    EXPECT_EQ(form->LogMemo->height(), 100 + T - T2);
    form->ToolbarAction->trigger();
    processEvents();
    EXPECT_TRUE(cfg.toolbar);
    EXPECT_EQ(form->bandBarHeight(), T);
}

TEST_F(MainFormTest, ActionsMenusAndToolbarAsSpecified) {
    start(1, 1);
    EXPECT_EQ(form->windowTitle(), "Tarnwick KORD");
    struct Case {
        QAction* action;
        const char* text;
        const char* hint;
        const char* shortcut;
        bool enabled;
    } cases[] = {
        {form->RecBrowserAction, "&Recordings Browser...", "Open recordings browser", "Ctrl+B", false},
        {form->CpanelAction, "&Control Panel...", "Open Control Panel", "Ctrl+O", false},
        {form->PasswordAction, "&Password Settings...", "Change access passwords", "", true},
        {form->LogsAction, "&View Logs...", "Open log viewer", "Ctrl+L", true},
        {form->ExitAction, "E&xit", "Close KORD", "Alt+F4", true},
        {form->StatusLogAction, "&Status Log Window", "Hide/show status log window", "", true},
        {form->ToolbarAction, "&Toolbar", "Hide/show toolbar", "", true},
        {form->HelpAction, "&Contents", "Help Contents", "F1", true},
        {form->HomepageAction, "&Visit Home Page", "", "", true},
        {form->AboutAction, "&About", "About KORD", "", false},
        {form->StartAllAction, "Start All Channels", "Start All Channels", "Ctrl+R", true},
        {form->StopAllAction, "Stop All Channels", "Stop All Channels", "Ctrl+S", true},
        {form->UpdateAction, "C&heck for Updates...", "Check website for KORD updates.", "", true},
        {form->TimerAction, "&Scheduler", "Open Scheduler", "Ctrl+T", false},
        {form->Action1, "&Add channel...", "Add new recording channel...", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.action->text(), c.text);
        EXPECT_EQ(c.action->statusTip(), c.hint);
        EXPECT_EQ(c.action->shortcut(), QKeySequence(c.shortcut));
        EXPECT_EQ(c.action->isEnabled(), c.enabled);
    }
    form->attachWindow(TMainForm::Window::Scheduler, [](bool) {});
    EXPECT_TRUE(form->TimerAction->isEnabled());

    auto texts = [](const QList<QAction*>& actions) {
        QStringList out;
        for (QAction* a : actions) out << (a->isSeparator() ? "-" : a->text());
        return out;
    };
    QStringList menus;
    for (QAction* m : form->ActionMainMenuBar1->actions()) menus << m->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Settings", "&View", "&Help"}));
    const QList<QAction*> bar = form->ActionMainMenuBar1->actions();
    EXPECT_EQ(texts(bar[0]->menu()->actions()),
              QStringList({"&Recordings Browser...", "-", "&Control Panel...", "&Password Settings...", "-",
                           "&View Logs...", "-", "E&xit"}));
    EXPECT_EQ(texts(bar[1]->menu()->actions()),
              QStringList({"&Control Panel...", "&Scheduler", "&Add channel...", "&Password Settings..."}));
    EXPECT_EQ(texts(bar[2]->menu()->actions()), QStringList({"&Recordings Browser...", "&View Logs...", "-",
                                                             "&Status Log Window", "&Toolbar"}));
    EXPECT_EQ(texts(bar[3]->menu()->actions()),
              QStringList({"&Contents", "&Visit Home Page", "C&heck for Updates...", "-", "&About"}));
    EXPECT_EQ(
        texts(form->ToolBar1->actions()),
        QStringList({"&Recordings Browser...", "&View Logs...", "&Control Panel...", "&Scheduler",
                     "&Add channel...", "-", "Start All Channels", "Stop All Channels", "-", "&Contents"}));
    EXPECT_GE(form->ToolBar1->height(), 26);
}

// Every protected place with no password, the right one, a wrong one, the
// right one cancelled, and with its group switched off.
TEST_F(MainFormTest, ProtectedPlacesAskAsConfigured) {
    enum Place { ControlPanel, RecordingsBrowser, ViewLogs, PasswordSettings, Exit };
    struct Case {
        const char* name;
        bool password;
        bool groups;
        const char* typed;  // nullptr: no prompt expected
        bool ok;
        bool opens[5];  // by Place
    } cases[] = {
        {"no password", false, true, nullptr, true, {true, true, true, true, true}},
        {"right password", true, true, "Secret", true, {true, true, true, true, true}},
        {"wrong letter case", true, true, "secret", true, {false, false, false, false, false}},
        {"right password, cancelled", true, true, "Secret", false, {false, false, false, false, false}},
    };
    const std::string hash = hashPassword("Secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(1, 1);
        cfg.password = c.password ? hash : std::string();
        cfg.protectsettings = cfg.protectbrowser = cfg.protectexit = c.groups;
        form->setLogBrowser(new Tlogbrowser(form.get()));
        form->setPasswordSettings(new Tpassword(form.get()));
        int opened[2] = {0, 0};
        bool afterPassword[2] = {false, false};
        form->attachWindow(TMainForm::Window::Settings, [&](bool p) { ++opened[0], afterPassword[0] = p; });
        form->attachWindow(TMainForm::Window::RecordingsBrowser,
                           [&](bool p) { ++opened[1], afterPassword[1] = p; });

        for (Place p : {ControlPanel, RecordingsBrowser, ViewLogs, PasswordSettings, Exit}) {
            SCOPED_TRACE(p);
            DialogScript script;
            if (c.typed) script.typePassword(c.typed, c.ok);
            if (c.opens[p] && (p == ViewLogs || p == PasswordSettings)) script.closeIt();
            switch (p) {
                case ControlPanel:
                    form->CpanelAction->trigger();
                    break;
                case RecordingsBrowser:
                    form->RecBrowserAction->trigger();
                    break;
                case ViewLogs:
                    form->LogsAction->trigger();
                    break;
                case PasswordSettings:
                    form->PasswordAction->trigger();
                    break;
                case Exit:
                    form->close();
                    break;
            }
            processEvents();
            EXPECT_TRUE(script.finished());
            EXPECT_EQ(script.unexpected, 0) << script.shown.join(", ").toStdString();
            const QString window = p == ViewLogs ? "logbrowser" : p == PasswordSettings ? "password" : "";
            if (!window.isEmpty()) {
                EXPECT_EQ(script.shown.contains(window), c.opens[p]);
            }
            if (p == ControlPanel || p == RecordingsBrowser) {
                EXPECT_EQ(opened[p], c.opens[p] ? 1 : 0);
                if (c.opens[p]) {
                    EXPECT_EQ(afterPassword[p], c.password);
                }
            }
            if (p == Exit) {
                EXPECT_EQ(form->shutDown(), c.opens[p]);
            }
        }
        stop();
    }
}

TEST_F(MainFormTest, WithGroupsOffOnlyThePasswordSettingsAsk) {
    start(1, 1);
    cfg.password = hashPassword("Secret");
    cfg.protectsettings = cfg.protectbrowser = cfg.protectexit = false;
    form->setLogBrowser(new Tlogbrowser(form.get()));
    form->setPasswordSettings(new Tpassword(form.get()));
    bool settingsOpen = false;
    form->attachWindow(TMainForm::Window::Settings, [&](bool p) { settingsOpen = !p; });
    DialogScript script;
    script.closeIt().typePassword("Secret").closeIt();
    form->CpanelAction->trigger();
    form->LogsAction->trigger();
    form->PasswordAction->trigger();
    processEvents();
    EXPECT_TRUE(settingsOpen);
    EXPECT_EQ(script.shown, QStringList({"logbrowser", "passform", "password"}));
    form->close();
    EXPECT_TRUE(form->shutDown());
}

TEST_F(MainFormTest, StopAllAsksOncePerRecordingChannel) {
    start(3, 3);
    form->StartAllAction->trigger();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine->channelAt(i).recording);
    cfg.password = hashPassword("Secret");
    cfg.protectexit = true;
    {
        DialogScript script;
        script.typePassword("wrong").typePassword("wrong").typePassword("wrong");
        form->StopAllAction->trigger();
        processEvents();
        EXPECT_EQ(script.shown.size(), 6);  // each prompt, and the message of its refusal
        EXPECT_EQ(script.unexpected, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(engine->channelAt(i).recording);
            EXPECT_TRUE(panel(i).btn->isChecked());
        }
    }
    {
        DialogScript script;
        script.typePassword("Secret").typePassword("Secret").typePassword("Secret");
        form->StopAllAction->trigger();
        processEvents();
        EXPECT_EQ(script.shown.size(), 3);
        EXPECT_EQ(script.unexpected, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(engine->channelAt(i).recording);
            EXPECT_FALSE(panel(i).btn->isChecked());
        }
    }
}

// Start All arms each channel on its own: one whose file cannot be opened
// (its folder lies below a plain file) stays armed to try again and claims
// no recording, and the others record.
TEST_F(MainFormTest, StartAllArmsEveryChannelEvenWhenOneCannotStart) {
    start(3, 3);
    writeText(sandbox.root() + "/blocked", "");
    engine->channelAt(0).mypath = sandbox.root() + "/blocked/rec";
    const size_t from = statusLog().lines().size();
    DialogScript script;
    form->StartAllAction->trigger();
    processEvents();
    dispatcher().processMessages();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(engine->channelAt(i).recording);
        EXPECT_TRUE(panel(i).btn->isChecked());
        EXPECT_EQ(engine->channelAt(i).fileOpen(), i != 0);
        EXPECT_EQ(panel(i).lbl->text() == "Status: Recording", i != 0);
    }
    std::string said;
    for (size_t i = from; i < statusLog().lines().size(); ++i) said += statusLog().lines()[i] + "\n";
    EXPECT_EQ(said.find("Record started: Ch0"), std::string::npos) << said;
    EXPECT_NE(said.find("Record started: Ch2"), std::string::npos) << said;
}

TEST_F(MainFormTest, SessionEndClosesWithoutAskingAfterOpenDialogsReturn) {
    start(2, 1);
    form->StartAllAction->trigger();
    cfg.password = hashPassword("Secret");
    cfg.protectexit = cfg.protectbrowser = false;
    form->setLogBrowser(new Tlogbrowser(form.get()));
    cfg.protectexit = true;
    DialogScript script;
    // The session ends while the log browser is open.
    script.then([&](QDialog*) { form->endSession(); });
    form->LogsAction->trigger();
    EXPECT_FALSE(form->shutDown());  // not from inside the browser's event loop
    EXPECT_TRUE(waitFor([&] { return form->shutDown(); }));
    EXPECT_EQ(script.shown, QStringList({"logbrowser"}));
    EXPECT_FALSE(form->DrawTimer.isActive());
    EXPECT_TRUE(form->displaylist().empty());
}

TEST_F(MainFormTest, MinimisingGoesToTheNotificationAreaWhenThereIsOne) {
    start(1, 1);
    form->tray = true;
    form->showMinimized();
    processEvents();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon1->isVisible());
    emit form->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_FALSE(form->TrayIcon1->isVisible());

    // Without a notification area the window stays reachable.
    form->tray = false;
    form->showMinimized();
    processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon1->isVisible());
}

// An alarm of a channel reaches its panel only; each raise and clear is a
// notification, and the icon stays in the notification area while any alarm
// is active. Without a notification area the panels still show them.
TEST_F(MainFormTest, AlarmsReachThePanelsAndTheNotificationArea) {
    start(2, 1);
    auto event = [](AlarmKind k, bool raised, const char* subject, const char* text, int seconds = 0) {
        AlarmEvent e;
        e.kind = k;
        e.raised = raised;
        e.subject = subject;
        e.text = text;
        e.seconds = seconds;
        return e;
    };
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "notification area" : "none");
        form->tray = tray;
        form->messages.clear();
        form->alarm(event(AlarmKind::Clipping, true, "Ch1", "full-scale samples for 2 s"), 1);
        form->alarm(event(AlarmKind::DiskSpace, true, "/rec", "512 MB free, about 3 h left"), -1);
        EXPECT_EQ(panel(0).alarmText(), "");
        EXPECT_EQ(panel(1).alarmText(), "Clipping");
        EXPECT_EQ(form->activeAlarms().size(), 2u);
        EXPECT_EQ(form->TrayIcon1->isVisible(), tray);
        if (tray) {
            const QString tip = form->TrayIcon1->toolTip();
            EXPECT_TRUE(tip.contains("Alarm: disk-space on /rec\nAlarm: clipping on Ch1"))
                << tip.toStdString();
        }

        form->alarm(event(AlarmKind::Clipping, false, "Ch1", "", 7), 1);
        EXPECT_EQ(panel(1).alarmText(), "");
        EXPECT_TRUE(form->TrayIcon1->isVisible() == tray);  // the disk alarm is still active
        form->alarm(event(AlarmKind::DiskSpace, false, "/rec", "", 65), -1);
        EXPECT_TRUE(form->activeAlarms().empty());
        EXPECT_FALSE(form->TrayIcon1->isVisible());  // the window is open
        EXPECT_EQ(form->TrayIcon1->toolTip(), "KORD");
        const QStringList expected =
            tray ? QStringList{"Alarm: clipping on Ch1|full-scale samples for 2 s|raised",
                               "Alarm: disk-space on /rec|512 MB free, about 3 h left|raised",
                               "Alarm cleared|clipping on Ch1 after 7 s|cleared",
                               "Alarm cleared|disk-space on /rec after 65 s|cleared"}
                 : QStringList{};
        EXPECT_EQ(form->messages, expected);
    }

    // Restored from the notification area with an alarm active, the icon
    // stays there until the alarm clears.
    form->tray = true;
    form->alarm(event(AlarmKind::NotWriting, true, "Ch0", "Permission denied"), 0);
    form->showMinimized();
    processEvents();
    emit form->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    processEvents();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->TrayIcon1->isVisible());
    form->alarm(event(AlarmKind::NotWriting, false, "Ch0", "", 3), 0);
    EXPECT_FALSE(form->TrayIcon1->isVisible());
    // An alarm for a panel that is not there is only a notification.
    form->alarm(event(AlarmKind::Silence, true, "Gone", "silence"), 5);
    EXPECT_EQ(form->messages.last(), "Alarm: silence on Gone|silence|raised");
}

TEST_F(MainFormTest, ErrorsReachingTheLoopAreReportedLoggedAndShown) {
    ensureApp();
    installAppExceptionHandler();
    std::vector<std::string> reported;
    setErrorReportSink([&](const std::string& report) { reported.push_back(report); });
    const auto failing = static_cast<MessageId>(1099);
    dispatcher().on(failing, [](Message&) { uitest::failToWrite(); });
    DialogScript script;
    script.closeIt().closeIt();
    guarded([] { uitest::throwBoom(); });
    mainQueue().post(Message{failing, 0, 0, {}, {}});
    dispatcher().processMessages();
    dispatcher().processMessages();  // the log lines
    // The report is the message, " Call Stack: " and the trace of the throw,
    // which names the function that threw.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].rfind("boom Call Stack: uitest::throwBoom()", 0), 0u) << reported[0];
    EXPECT_EQ(reported[1].rfind("disk gone Call Stack: uitest::failToWrite()", 0), 0u) << reported[1];
    EXPECT_EQ(script.shown, QStringList({"QMessageBox: KORD: boom", "QMessageBox: KORD: disk gone"}));
    const auto& lines = statusLog().lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find("; Exception detected: boom"), std::string::npos);
    EXPECT_NE(lines.back().find("; Exception detected: disk gone"), std::string::npos);
    setErrorReportSink(nullptr);
    removeAppExceptionHandler();
}

}  // namespace

// Help -> Contents works without a browser or xdg-open: the shipped pages open
// in a window of the program's own, and their links lead to the other pages.
TEST_F(MainFormTest, HelpContentsShowsTheShippedPagesInsideTheProgram) {
    start(1, 1);
    form->HelpAction->trigger();
    processEvents();
    auto* help = form->findChild<THelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->browser()->documentTitle(), "KORD Help");
    help->browser()->setSource(QUrl("settings.html"));
    EXPECT_EQ(help->browser()->documentTitle(), "KORD Help: the settings file");
}

// "Visit Home Page" opens the front page of the help installed with the
// program in the desktop's browser (here a stand-in for xdg-open that notes
// what it was given): a local file, no web site.
TEST_F(MainFormTest, VisitHomePageOpensTheInstalledHelpNotAWebSite) {
    start(1, 1);
    TempDir bin;
    const std::string said = bin / "opened";
    writeText(bin / "xdg-open",
              "#!/bin/sh\nprintf '%s' \"$1\" > '" + said + ".tmp' && mv '" + said + ".tmp' '" + said + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
    form->HomepageAction->trigger();
    const bool opened = waitUntil([&] { return std::filesystem::exists(said); }, std::chrono::seconds(10));
    setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(readText(said), helpPagePath());
    EXPECT_TRUE(readText(said).ends_with("/index.html")) << readText(said);
    EXPECT_TRUE(std::filesystem::exists(readText(said)));
}

// More panels than the screen holds: the window stays within the screen's
// free area, the panels scroll, and the status log stays in view; a status
// line longer than the window scrolls sideways instead of being cut off.
TEST_F(MainFormTest, ManyPanelsScrollWithinTheScreenAndLongLinesScrollSideways) {
    // A card of 256 inputs for this test (the fixture's card has 8).
    config c = cfg;
    c.chcount = 256;
    c.columns = 4;
    c.showlog = true;
    for (int i = 0; i < 256; ++i)
        c.channels[i] = {0, i, "Ch" + std::to_string(i), 32768, sandbox.root() + "/rec", 1, 5, 2, 1, false};
    saveconfig(c);
    cards = std::make_unique<FakeCards>(std::vector<int>{256});
    form = std::make_unique<TestForm>();
    form->mainLoopLevel = 0;
    engine = std::make_unique<Engine>(*cards, form.get());
    engine->startup();
    form->startupFinished();
    form->show();
    processEvents();
    const QRect room = form->screen()->availableGeometry();
    EXPECT_LE(form->frameGeometry().height(), room.height());
    auto* scroll = form->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    auto* log = form->findChild<StatusLogView*>();
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isVisible());
    EXPECT_LE(log->mapTo(form.get(), QPoint(0, log->height())).y(), form->height());

    logevent(std::string(400, 'x'));
    dispatcher().processMessages();
    processEvents();
    EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);
}

// The window stays within the screen's free area and keeps a sensible
// minimum whatever is asked of it: four columns while maximised or after
// the panels were made wide, channels added to a window the user made tall.
TEST_F(MainFormTest, WindowStaysWithinTheScreenAndNeverShrinksWhenChannelsAreAdded) {
    const auto within = [this](const char* what) {
        SCOPED_TRACE(what);
        const QRect room = form->screen()->availableGeometry();
        EXPECT_LE(form->frameGeometry().width(), room.width());
        EXPECT_LE(form->frameGeometry().height(), room.height());
        EXPECT_GE(form->width(), form->minimumWidth());
        EXPECT_GE(form->height(), form->minimumHeight());
        EXPECT_GE(form->minimumWidth(), std::min(360, room.width()));
        // Every panel in use lies within the window's width.
        for (size_t i = 0; i < form->displaylist().size(); ++i)
            EXPECT_LE(panelPos(static_cast<int>(i)).x() + panel(static_cast<int>(i)).width(), form->width())
                << i;
    };
    start(8, 1);
    within("eight channels, one column");

    form->showMaximized();
    processEvents();
    cfg.columns = 4;
    form->ArrangeChannels();
    processEvents();
    within("four columns while maximised");
    EXPECT_EQ(panelPos(3).y(), panelPos(0).y());

    form->showNormal();
    processEvents();
    cfg.columns = 1;
    form->ArrangeChannels();
    form->resize(form->screen()->availableGeometry().width() - 10, form->height());  // wide panels
    processEvents();
    cfg.columns = 4;
    form->ArrangeChannels();
    processEvents();
    within("four columns after wide panels");

    // Channels added to a window made tall keep its height while they fit,
    // and grow it to show them, up to the screen; beyond it the panels scroll.
    cfg.columns = 1;
    form->ArrangeChannels();
    const int tall = form->height() + 80;
    form->resize(form->width(), tall);
    processEvents();
    channel row{0, 0, "Added", 32768, sandbox.root() + "/rec", 1, 5, 2, 1, false};
    int before = tall;
    for (int i = 0; i < 3; ++i) {
        row.name = "Added" + std::to_string(i);
        engine->addChannel(row, 0);
        processEvents();
        if (i == 0) {
            EXPECT_EQ(form->height(), tall);
        }
        EXPECT_GE(form->height(), before) << i;
        before = form->height();
    }
    for (int i = 3; i < 24; ++i) {
        row.name = "Added" + std::to_string(i);
        row.chnum = i % 8;
        engine->addChannel(row, 0);
    }
    processEvents();
    within("thirty-two channels");
    auto* scroll = form->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(form->LogMemo->isVisible());
    EXPECT_GE(form->LogMemo->height(), 48);
}
