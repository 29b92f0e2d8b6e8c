#pragma once
// The main window: the menu bar and toolbar at the top, one panel per channel
// in a grid of 1 to 4 columns, the status log list at the bottom, and an icon
// in the notification area while it is minimised there or an alarm is active
// (each alarm raised or cleared is also a notification there). It is the engine's
// view (panels are made as channels are created and freed before them), the
// main thread's handler of the channel status message (DrawStatus), and it redraws
// every meter from its 100 ms draw timer.
//
// Windows that later parts of KORD add (settings, scheduler, recordings
// browser) join through attachWindow(); until then their actions are
// disabled. The update checker is the window's own: made first of all, it
// serves "Check for Updates..." and the error reports, and is freed first
// when the window closes.
//
// Threads: main thread only. Posted messages reach it through the dispatcher,
// which a socket notifier on the main queue's descriptor runs.
#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "access/versioncheck.h"
#include "engine/engine.h"
#include "ui/access/password.h"
#include "ui/access/versioncheckview.h"
#include "ui/core/logbrowser.h"
#include "ui/display/meterstrip.h"

class QAction;
class QMenuBar;
class QSocketNotifier;
class QSystemTrayIcon;
class QToolBar;

namespace kord {

class StatusLogView;
class TDisplay;

class TMainForm : public QMainWindow, public EngineView {
    Q_OBJECT
public:
    // Windows other parts of KORD provide, opened by the main window's actions.
    enum class Window { RecordingsBrowser, Settings, About, Scheduler, AddChannel };
    // How an action opens such a window: `afterPassword` is true when the
    // action asked for the password first (the settings and the recordings
    // browser then open differently).
    using Opener = std::function<void(bool afterPassword)>;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // EngineView: the engine's start-up and shutdown steps.
    void channelCreated(int i, TChannel& ch) override;
    void arrangeChannels() override;
    void autostartChannels(const std::vector<int>& channels) override;
    // Presses the record buttons of these panels and arms their channels together.
    std::vector<std::string> pressTogether(const std::vector<int>& panels);
    // The scheduler presses or releases channel i's record button as a click
    // would (a stop asks for the password when exit is protected).
    void scheduledChannel(int i, bool start) override;
    void channelsClosing() override;
    // Channel i left the table: its panel goes, and the panels after it take
    // their channels' new indexes.
    void channelRemoved(int i) override;
    // Channel i was reconfigured: its panel takes the name and the state of
    // the record button from the channel.
    void channelChanged(int i, TChannel& ch) override;
    // An alarm was raised or cleared: the channel's panel shows it, and the
    // notification area (where there is one) says so.
    void alarm(const AlarmEvent& e, int channel) override;
    // Alarms raised and not cleared yet, oldest first.
    const std::vector<AlarmEvent>& activeAlarms() const { return alarms_; }
    // The last step of start-up: the draw timer starts.
    void startupFinished();

    // Lays the panels out and sizes the window to them, within the screen's
    // free area: the first time to fit them, later growing (never shrinking)
    // to show what was added; a maximised window keeps its size and the
    // panels fit its width. Beyond the screen the panels scroll.
    void ArrangeChannels();
    // Re-lays the panels when the width they have changed.
    void FormResize();
    // DrawStatus: sets panel `id`'s status line; unknown panels are ignored.
    void WMdrawstatus(int id, int code);
    // Redraws the meters of the panels in use.
    void DrawTimerTimer();
    // Minimising: the window goes to the notification area.
    void ApplicationEvents1Minimize();
    // "Restore": back from the notification area to the front.
    void Restore();
    // The session is ending (SIGTERM, logout): close through the normal
    // shutdown without the close query, once no modal dialog is open.
    void endSession();

    // Help -> Contents, and the dialogs' help buttons: the help page of
    // `topic` (empty: the contents) in a window of its own, or an honest
    // notice naming the missing page.
    void showHelpWindow(const std::string& topic = {});
    // A top-most window or a normal one (cfg.stayontop).
    void setStayOnTop(bool on);

    void attachWindow(Window w, Opener open);
    // The update checker; null once the window has closed.
    TVersionCheck* versionCheck() const { return versioncheck_.get(); }
    void setLogBrowser(Tlogbrowser* form) { logbrowser_ = form; }
    void setPasswordSettings(Tpassword* form) { password_ = form; }
    // Opens the channel dialog for a channel index (the panels' "Options").
    void setChannelDialog(std::function<void(int)> open);

    // Height of the band bar (menu bar, and the toolbar when shown).
    int bandBarHeight() const;
    // Panels in use: the smaller of the configured channel count and the panels.
    int panelsInUse() const;
    const std::vector<std::unique_ptr<TDisplay>>& displaylist() const { return displaylist_; }
    bool shutDown() const { return closed_; }
    // The event loop level of the program's main loop (1 under
    // QApplication::exec). A session end waits until every nested loop above
    // it (a modal dialog's, a menu's) has returned.
    int mainLoopLevel = 1;

    // Window parts.
    QWidget* CoolBar1;
    QMenuBar* ActionMainMenuBar1;
    QToolBar* ToolBar1;
    StatusLogView* LogMemo;
    QSystemTrayIcon* TrayIcon1;
    QTimer DrawTimer;
    MeterStrip meterstrip;

    // Actions.
    QAction* RecBrowserAction;
    QAction* CpanelAction;
    QAction* PasswordAction;
    QAction* LogsAction;
    QAction* ExitAction;
    QAction* StatusLogAction;
    QAction* ToolbarAction;
    QAction* HelpAction;
    QAction* HomepageAction;
    QAction* AboutAction;
    QAction* StartAllAction;
    QAction* StopAllAction;
    QAction* UpdateAction;
    QAction* TimerAction;
    QAction* Action1;

    // Action handlers.
    void RecBrowserActionExecute();
    void CpanelActionExecute();
    void PasswordActionExecute();
    void LogsActionExecute();
    void StatusLogActionExecute();
    void ToolbarActionExecute();
    void StartAllActionExecute();
    void StopAllActionExecute();

signals:
    // The shutdown sequence has run; the program may end.
    void shutdownFinished();

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Whether a notification area exists to minimise into.
    virtual bool trayAvailable() const;
    // A notification from the notification area's icon: a raised alarm's
    // stays longer than a cleared one's.
    virtual void trayMessage(const QString& title, const QString& text, bool raised);

private:
    // The update checker's boxes, and the checker (closing frees it early).
    QtVersionCheckView versionView_{this};
    std::unique_ptr<TVersionCheck> versioncheck_;

    void createActions();
    void createMenusAndToolbar();
    void createTray();
    void applyWindowOptions();
    // Places the panels in use row by row, `panelWidth` wide.
    void placePanels();
    // The client area: the panels' scroll area on top, as tall as the grid
    // or as the window lets it be, the status log below in the rest.
    void layoutClient();
    // Height of the panels' scroll area for the client area as it is.
    int panelAreaHeight() const;
    // Width the panels have: the window's less a scroll bar when they scroll.
    int panelViewWidth() const;
    // The screen's free area less the window frame (very large off screen).
    QSize room() const;
    // The window's smallest sensible size: the menu bar in full, the caption
    // readable, one row of panels and a few lines of the status log.
    void applyMinimumSize();
    void openLater(Window w, bool afterPassword);
    // The icon and tool tip of the notification area's icon after the active
    // alarms changed; the icon stays while any is active.
    void updateTrayForAlarms();
    QAction* actionFor(Window w) const;

    QWidget* client_;
    QScrollArea* panelScroll_;
    QWidget* panelHost_;
    QSocketNotifier* queueNotifier_;
    std::vector<std::unique_ptr<TDisplay>> displaylist_;
    std::vector<AlarmEvent> alarms_;
    std::function<void(int)> channelDialog_;
    Opener openers_[5];
    QPointer<Tlogbrowser> logbrowser_;
    QPointer<Tpassword> password_;
    QPointer<class THelpWindow> help_;
    bool arranged_ = false;  // sized once to fit the panels
    bool sessionEnding_ = false;
    bool closed_ = false;
};

}  // namespace kord
