#include "ui/core/mainform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>

#include "config/config.h"
#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "platform/postqueue.h"
#include "ui/access/protection.h"
#include "ui/core/appexception.h"
#include "ui/core/icons.h"
#include "ui/core/statuslogview.h"
#include "ui/display/recordbutton.h"
#include "ui/display/tdisplay.h"

namespace kord {

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), versioncheck_(std::make_unique<TVersionCheck>(&versionView_)) {
    // Every error that reaches the application's handler is offered to the
    // error report; the checker sends it only when the settings allow it.
    setErrorReportSink([this](const std::string& report) {
        if (versioncheck_) versioncheck_->reporterror(report);
    });
    setObjectName("MainForm");
    setWindowTitle("Tarnwick KORD");
    setWindowIcon(icons::program());

    CoolBar1 = new QWidget(this);
    CoolBar1->setObjectName("CoolBar1");
    auto* bands = new QVBoxLayout(CoolBar1);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);
    ActionMainMenuBar1 = new QMenuBar(CoolBar1);
    ActionMainMenuBar1->setObjectName("ActionMainMenuBar1");
    // The menus belong in this window's band bar, also on desktops that
    // would move them into a global menu.
    ActionMainMenuBar1->setNativeMenuBar(false);
    ToolBar1 = new QToolBar(CoolBar1);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMinimumHeight(26);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    bands->addWidget(ActionMainMenuBar1);
    bands->addWidget(ToolBar1);
    setMenuWidget(CoolBar1);

    client_ = new QWidget(this);
    client_->setObjectName("client");
    setCentralWidget(client_);
    // The panels sit on a host inside a scroll area: with more rows than the
    // screen holds the window stays on the screen and the panels scroll.
    panelScroll_ = new QScrollArea(client_);
    panelScroll_->setFrameShape(QFrame::NoFrame);
    panelScroll_->setWidgetResizable(false);
    panelScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelHost_ = new QWidget;
    panelScroll_->setWidget(panelHost_);
    LogMemo = new StatusLogView(client_);
    client_->installEventFilter(this);

    createActions();
    createMenusAndToolbar();
    createTray();

    DrawTimer.setInterval(100);
    connect(&DrawTimer, &QTimer::timeout, this, &TMainForm::DrawTimerTimer);

    dispatcher().on(MessageId::DrawStatus, [this](Message& m) { WMdrawstatus(m.target, m.value); });
    queueNotifier_ = new QSocketNotifier(mainQueue().notifyFd(), QSocketNotifier::Read, this);
    connect(queueNotifier_, &QSocketNotifier::activated, this,
            [] { guarded([] { dispatcher().processMessages(); }); });
}

TMainForm::~TMainForm() {
    setErrorReportSink(nullptr);
    versioncheck_.reset();
    dispatcher().on(MessageId::DrawStatus, [](Message&) {});
    displaylist_.clear();
}

// --- the engine's steps ---------------------------------------------------

void TMainForm::channelCreated(int i, TChannel& ch) {
    auto panel = std::make_unique<TDisplay>(panelHost_, ch.chname, &ch, meterstrip);
    panel->int_id = i;
    panel->onError = [](const std::exception& e) { AppException(e); };
    if (channelDialog_) panel->setOptionsHandler(channelDialog_);
    displaylist_.push_back(std::move(panel));
}

void TMainForm::arrangeChannels() {
    // The engine calls this once, right after the settings are loaded and the
    // channels made: the first moment the window options are known.
    applyWindowOptions();
    ArrangeChannels();
}

void TMainForm::autostartChannels(const std::vector<int>& channels) { pressTogether(channels); }

std::vector<std::string> TMainForm::pressTogether(const std::vector<int>& panels) {
    std::vector<int> arming;
    for (int i : panels) {
        if (i < 0 || i >= static_cast<int>(displaylist_.size())) continue;
        TDisplay& panel = *displaylist_[static_cast<size_t>(i)];
        if (panel.btn->isChecked()) continue;
        panel.btn->setChecked(true);
        arming.push_back(i);
    }
    if (engine) return engine->armTogether(arming);
    // Without an engine (a panel on its own) each is armed as its button would.
    std::vector<std::string> errors;
    for (int i : arming) {
        try {
            displaylist_[static_cast<size_t>(i)]->clickbutton();
        } catch (const std::exception& e) {
            logevent(std::string("Exception detected: ") + e.what());
            errors.emplace_back(e.what());
        }
    }
    return errors;
}

void TMainForm::scheduledChannel(int i, bool start) {
    if (i < 0 || i >= static_cast<int>(displaylist_.size())) {
        EngineView::scheduledChannel(i, start);
        return;
    }
    TDisplay& panel = *displaylist_[static_cast<size_t>(i)];
    if (panel.btn->isChecked() == start) return;
    panel.btn->setChecked(start);
    panel.clickbutton();
}

void TMainForm::channelsClosing() { displaylist_.clear(); }

void TMainForm::channelRemoved(int i) {
    if (i < 0 || i >= static_cast<int>(displaylist_.size())) return;
    displaylist_.erase(displaylist_.begin() + i);
    for (size_t j = static_cast<size_t>(i); j < displaylist_.size(); ++j)
        displaylist_[j]->int_id = static_cast<int32_t>(j);
}

void TMainForm::channelChanged(int i, TChannel& ch) {
    if (i < 0 || i >= static_cast<int>(displaylist_.size())) return;
    TDisplay& panel = *displaylist_[static_cast<size_t>(i)];
    panel.setCaption(QString::fromStdString(ch.chname));
    panel.btn->setChecked(ch.recording);
    if (!ch.waitingFor.empty())
        panel.setStatus(kStatusWaiting);
    else if (!ch.recording)
        panel.setStatus(kStatusIdle);
}

void TMainForm::setStayOnTop(bool on) {
    if (on == windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return;
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // Changing the flags hides a window; it comes back where it was.
    if (shown) show();
}

void TMainForm::startupFinished() { DrawTimer.start(); }

void TMainForm::setChannelDialog(std::function<void(int)> open) {
    channelDialog_ = std::move(open);
    for (auto& panel : displaylist_) panel->setOptionsHandler(channelDialog_);
}

int TMainForm::panelsInUse() const {
    return std::max(0, std::min(cfg.chcount, static_cast<int>(displaylist_.size())));
}

// --- messages and the draw timer -------------------------------------------

void TMainForm::WMdrawstatus(int id, int code) {
    if (id < 0 || id >= static_cast<int>(displaylist_.size())) return;
    displaylist_[static_cast<size_t>(id)]->setStatus(code);
}

void TMainForm::DrawTimerTimer() {
    // Channels waiting for their cards start when the cards come.
    if (engine) engine->tick();
    const int n = panelsInUse();
    for (int i = 0; i < n; ++i) displaylist_[static_cast<size_t>(i)]->viz();
}

// --- the notification area --------------------------------------------------

void TMainForm::createTray() {
    TrayIcon1 = new QSystemTrayIcon(icons::program(), this);
    TrayIcon1->setToolTip(QCoreApplication::applicationName());
    auto* menu = new QMenu(this);
    QAction* restore = menu->addAction("Restore");
    connect(restore, &QAction::triggered, this, &TMainForm::Restore);
    menu->addAction(ExitAction);
    TrayIcon1->setContextMenu(menu);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) Restore();
    });
}

bool TMainForm::trayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TMainForm::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Without a notification area the window minimises as any other, so it
    // can always be found again.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && trayAvailable())
        QTimer::singleShot(0, this, &TMainForm::ApplicationEvents1Minimize);
}

void TMainForm::ApplicationEvents1Minimize() {
    if (closed_) return;
    hide();
    TrayIcon1->show();
}

void TMainForm::Restore() {
    if (closed_) return;
    // An active alarm keeps its icon in the notification area.
    if (alarms_.empty()) TrayIcon1->hide();
    showNormal();
    raise();
    activateWindow();
}

// --- shutdown ---------------------------------------------------------------

void TMainForm::endSession() {
    if (closed_) return;
    sessionEnding_ = true;
    // Close whatever modal dialog or menu is open, then wait until their
    // event loops have returned, so nothing that asked a question before the
    // shutdown carries on with a channel that no longer exists.
    for (int guard = 0; guard < 16; ++guard) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        } else {
            break;
        }
    }
    if (QThread::currentThread()->loopLevel() > mainLoopLevel) {
        QTimer::singleShot(10, this, &TMainForm::endSession);
        return;
    }
    close();
}

void TMainForm::closeEvent(QCloseEvent* e) {
    if (closed_) {
        e->accept();
        return;
    }
    if (!sessionEnding_) {
        // A question is open (a password prompt, the log browser): it is
        // answered first.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            e->ignore();
            modal->raise();
            modal->activateWindow();
            return;
        }
        bool allowed = true;
        guarded([&] { allowed = passwordGranted(cfg.protectexit); });
        if (!allowed) {
            e->ignore();
            return;
        }
    }
    // The update checker first: a request still waiting for the server is
    // abandoned, and no box of it can appear over a closing window.
    versioncheck_.reset();
    DrawTimer.stop();
    TrayIcon1->hide();
    guarded([this] {
        if (engine) engine->shutdown();
    });
    displaylist_.clear();
    closed_ = true;
    e->accept();
    emit shutdownFinished();
}

}  // namespace kord
