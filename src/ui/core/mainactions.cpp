// The main window's actions (caption, hint, shortcut, picture), its menus and
// toolbar, and what each action does.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/desktop.h"
#include "core/eventlog.h"
#include "core/notice.h"
#include "ui/access/password.h"
#include "ui/access/protection.h"
#include "ui/core/appexception.h"
#include "ui/core/helpwindow.h"
#include "ui/core/icons.h"
#include "ui/core/logbrowser.h"
#include "ui/core/mainform.h"
#include "ui/display/recordbutton.h"
#include "ui/display/tdisplay.h"

namespace kord {

namespace {

// One row per action. `slot` names the TMainForm field that receives the new action. `icon`
// returns its picture, or is null for an action without one.
struct ActionSpec {
    // A pointer to member, so that a single loop can store each created action into its own field
    // through this->*slot.
    QAction* TMainForm::*slot;
    const char* name;
    const char* caption;  // with the menu's accelerator
    const char* hint;
    QKeySequence shortcut;
    QIcon (*icon)();
};

}  // namespace

// Builds every action from the table, then connects the handlers and disables the window actions.
// The constructor calls this before createMenusAndToolbar and createTray, which read the action
// fields it fills.
void TMainForm::createActions() {
    const ActionSpec specs[] = {
        {&TMainForm::RecBrowserAction, "RecBrowserAction", "&Recordings Browser...",
         "Open recordings browser", QKeySequence("Ctrl+B"), icons::recordingsBrowser},
        {&TMainForm::CpanelAction, "CpanelAction", "&Control Panel...", "Open Control Panel",
         QKeySequence("Ctrl+O"), icons::controlPanel},
        {&TMainForm::PasswordAction,
         "PasswordAction",
         "&Password Settings...",
         "Change access passwords",
         {},
         nullptr},
        {&TMainForm::LogsAction, "LogsAction", "&View Logs...", "Open log viewer", QKeySequence("Ctrl+L"),
         icons::viewLogs},
        {&TMainForm::ExitAction, "ExitAction", "E&xit", "Close KORD", QKeySequence("Alt+F4"), nullptr},
        {&TMainForm::StatusLogAction,
         "StatusLogAction",
         "&Status Log Window",
         "Hide/show status log window",
         {},
         nullptr},
        {&TMainForm::ToolbarAction, "ToolbarAction", "&Toolbar", "Hide/show toolbar", {}, nullptr},
        {&TMainForm::HelpAction, "HelpAction", "&Contents", "Help Contents", QKeySequence("F1"),
         icons::helpContents},
        {&TMainForm::HomepageAction, "HomepageAction", "&Visit Home Page", "", {}, nullptr},
        {&TMainForm::AboutAction, "AboutAction", "&About", "About KORD", {}, nullptr},
        {&TMainForm::StartAllAction, "StartAllAction", "Start All Channels", "Start All Channels",
         QKeySequence("Ctrl+R"), icons::startAll},
        {&TMainForm::StopAllAction, "StopAllAction", "Stop All Channels", "Stop All Channels",
         QKeySequence("Ctrl+S"), icons::stopAll},
        {&TMainForm::UpdateAction,
         "UpdateAction",
         "C&heck for Updates...",
         "Check website for KORD updates.",
         {},
         nullptr},
        {&TMainForm::TimerAction, "TimerAction", "&Scheduler", "Open Scheduler", QKeySequence("Ctrl+T"),
         icons::scheduler},
        {&TMainForm::Action1,
         "Action1",
         "&Add channel...",
         "Add new recording channel...",
         {},
         icons::addChannel},
    };
    // Each row becomes one QAction parented to the window. The same text serves as tool tip and
    // status tip, and an empty hint gives an empty tip.
    for (const ActionSpec& s : specs) {
        auto* a = new QAction(QString::fromUtf8(s.caption), this);
        a->setObjectName(s.name);
        a->setToolTip(QString::fromUtf8(s.hint));
        a->setStatusTip(QString::fromUtf8(s.hint));
        a->setShortcut(s.shortcut);
        // A null icon pointer means the action has no picture; the check keeps the call off a null
        // function pointer.
        if (s.icon) a->setIcon(s.icon());
        // Shortcuts work wherever the focus is in the window, also with the
        // toolbar hidden.
        a->setShortcutContext(Qt::WindowShortcut);
        // Adding the action to the window itself keeps its shortcut live even when no menu or
        // toolbar shows the action.
        addAction(a);
        // Stores the action into the field the row names, so later code such as StatusLogAction->
        // finds it there.
        this->*s.slot = a;
    }
    // Only the two view toggles are checkable, and both start checked.
    StatusLogAction->setCheckable(true);
    ToolbarAction->setCheckable(true);
    StatusLogAction->setChecked(true);
    ToolbarAction->setChecked(true);

    // Connects an action to a member handler, running the handler inside guarded() as the other
    // lambdas below do.
    auto on = [this](QAction* a, void (TMainForm::*handler)()) {
        connect(a, &QAction::triggered, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    on(RecBrowserAction, &TMainForm::RecBrowserActionExecute);
    on(CpanelAction, &TMainForm::CpanelActionExecute);
    on(PasswordAction, &TMainForm::PasswordActionExecute);
    on(LogsAction, &TMainForm::LogsActionExecute);
    on(StatusLogAction, &TMainForm::StatusLogActionExecute);
    on(ToolbarAction, &TMainForm::ToolbarActionExecute);
    on(StartAllAction, &TMainForm::StartAllActionExecute);
    on(StopAllAction, &TMainForm::StopAllActionExecute);
    // Exit goes straight to close(), so closeEvent's checks for an open modal and for the exit
    // password decide whether the window really closes.
    connect(ExitAction, &QAction::triggered, this, &QWidget::close);
    connect(HelpAction, &QAction::triggered, this, [this] { guarded([this] { showHelpWindow(); }); });
    // KORD's home page is the front page of the help installed with it,
    // opened in the desktop's browser: no web site is named anywhere, so
    // nothing is fetched from a host the project does not run.
    connect(HomepageAction, &QAction::triggered, this, [this] { guarded([] { showhelp(); }); });
    // About, Scheduler and Add channel open with afterPassword false; until attachWindow supplies
    // an opener, openLater does nothing.
    connect(AboutAction, &QAction::triggered, this, [this] { openLater(Window::About, false); });
    connect(UpdateAction, &QAction::triggered, this, [this] {
        guarded([this] {
            // The update checker is freed when the window closes, so it may be null here.
            if (versioncheck_) versioncheck_->Execute();
        });
    });
    connect(TimerAction, &QAction::triggered, this, [this] { openLater(Window::Scheduler, false); });
    connect(Action1, &QAction::triggered, this, [this] { openLater(Window::AddChannel, false); });

    // Until the windows behind them exist, these actions cannot do anything.
    for (Window w :
         {Window::RecordingsBrowser, Window::Settings, Window::About, Window::Scheduler, Window::AddChannel})
        actionFor(w)->setEnabled(false);
}

// Several actions sit in two menus and on the toolbar. A shared QAction has one enabled and
// checked state, so enabling it in attachWindow shows everywhere at once.
void TMainForm::createMenusAndToolbar() {
    QMenu* file = ActionMainMenuBar1->addMenu("&File");
    file->addAction(RecBrowserAction);
    file->addSeparator();
    file->addAction(CpanelAction);
    file->addAction(PasswordAction);
    file->addSeparator();
    file->addAction(LogsAction);
    file->addSeparator();
    file->addAction(ExitAction);

    QMenu* settings = ActionMainMenuBar1->addMenu("&Settings");
    settings->addAction(CpanelAction);
    settings->addAction(TimerAction);
    settings->addAction(Action1);
    settings->addAction(PasswordAction);

    QMenu* view = ActionMainMenuBar1->addMenu("&View");
    view->addAction(RecBrowserAction);
    view->addAction(LogsAction);
    view->addSeparator();
    view->addAction(StatusLogAction);
    view->addAction(ToolbarAction);

    QMenu* help = ActionMainMenuBar1->addMenu("&Help");
    help->addAction(HelpAction);
    help->addAction(HomepageAction);
    help->addAction(UpdateAction);
    help->addSeparator();
    help->addAction(AboutAction);

    for (QAction* a : {RecBrowserAction, LogsAction, CpanelAction, TimerAction, Action1})
        ToolBar1->addAction(a);
    ToolBar1->addSeparator();
    ToolBar1->addAction(StartAllAction);
    ToolBar1->addAction(StopAllAction);
    ToolBar1->addSeparator();
    ToolBar1->addAction(HelpAction);
}

// Maps each of the five windows to the action that opens it. nullptr is reached only for a value
// outside the enum.
QAction* TMainForm::actionFor(Window w) const {
    switch (w) {
        case Window::RecordingsBrowser:
            return RecBrowserAction;
        case Window::Settings:
            return CpanelAction;
        case Window::About:
            return AboutAction;
        case Window::Scheduler:
            return TimerAction;
        case Window::AddChannel:
            return Action1;
    }
    return nullptr;
}

// An empty opener disables the action again. openers_ is indexed by the enum value, 0 to 4,
// matching its five slots.
void TMainForm::attachWindow(Window w, Opener open) {
    actionFor(w)->setEnabled(static_cast<bool>(open));
    openers_[static_cast<int>(w)] = std::move(open);
}

// An empty opener opens nothing. afterPassword is passed through so the window can choose how to
// open.
void TMainForm::openLater(Window w, bool afterPassword) {
    if (const Opener& open = openers_[static_cast<int>(w)]) guarded([&] { open(afterPassword); });
}

// With the password asked, the recordings browser opens modally, the
// settings without blocking; without it the other way round. A refused
// password opens nothing.
void TMainForm::RecBrowserActionExecute() {
    // Nothing attached means no password prompt either, since nothing could open after it.
    if (!openers_[static_cast<int>(Window::RecordingsBrowser)]) return;
    // The password is asked only when one is set and browser protection is on. For example, with
    // protection on but no password set, ask is false and the browser opens with afterPassword
    // false.
    const bool ask = passwordSet() && cfg.protectbrowser;
    if (ask && !askPassword()) return;
    openLater(Window::RecordingsBrowser, ask);
}

void TMainForm::CpanelActionExecute() {
    if (!openers_[static_cast<int>(Window::Settings)]) return;
    const bool ask = passwordSet() && cfg.protectsettings;
    if (ask && !askPassword()) return;
    openLater(Window::Settings, ask);
}

void TMainForm::PasswordActionExecute() {
    // Passes true rather than a configured flag, so changing passwords is always guarded by
    // passwordGranted. The same window is shown, raised and activated each time.
    if (!password_ || !passwordGranted(true)) return;
    password_->show();
    password_->raise();
    password_->activateWindow();
}

void TMainForm::LogsActionExecute() {
    // exec() blocks until the browser closes, and the browser re-reads its folder on each show.
    // logbrowser_ is a QPointer, so a deleted browser reads as null.
    if (!logbrowser_ || !passwordGranted(cfg.protectbrowser)) return;
    logbrowser_->exec();
}

void TMainForm::StartAllActionExecute() {
    // Armed together, each on its own: the channels of a card start on the
    // same frame, and one that cannot start stays armed and says why while
    // the others record.
    std::vector<int> all(displaylist_.size());
    // Every panel index from 0 to size-1 is passed, not only panelsInUse(). pressTogether skips
    // panels already checked: with 3 panels and panel 1 recording, only 0 and 2 are armed.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    const std::vector<std::string> failed = pressTogether(all);
    // Only the count and the first message are shown. With two failures the text reads "2
    // channel(s) could not start recording; each tries again. " followed by the first error.
    if (!failed.empty())
        showNotice({"Start All Channels",
                    std::to_string(failed.size()) + " channel(s) could not start recording; each tries again. " +
                        failed.front(),
                    NoticeKind::Error});
}

void TMainForm::StopAllActionExecute() {
    // Each stop may ask for the password; the list is walked by index so a
    // panel list changed meanwhile is never read past its end.
    for (size_t i = 0; i < displaylist_.size(); ++i) {
        // The size is read again on each pass because a stop may change the panel list.
        TDisplay& panel = *displaylist_[i];
        // Panels not recording are left alone.
        if (!panel.btn->isChecked()) continue;
        // As in scheduledChannel, the button state is set before clickbutton, which then acts as a
        // click on that state.
        panel.btn->setChecked(false);
        panel.clickbutton();
    }
}

void TMainForm::showHelpWindow(const std::string& topic) {
    // Made on first use with this window as parent. help_ is a QPointer, so a destroyed help
    // window is simply made again.
    if (!help_) help_ = new THelpWindow(this);
    // When the topic's page cannot be shown, the window stays hidden and the notice names the path
    // helpPagePath gives.
    if (!help_->showTopic(topic)) {
        showNotice({"KORD", "Unable to open help file :" + helpPagePath(topic), NoticeKind::Error});
        return;
    }
    help_->show();
    help_->raise();
    help_->activateWindow();
}

}  // namespace kord
