// The main window's geometry: the panel grid, the window size that fits it,
// re-laying the panels when the width changes, and the two toggles that change
// the window's parts.
#include <QAction>
#include <QLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "ui/core/mainform.h"
#include "ui/core/statuslogview.h"
#include "ui/display/tdisplay.h"

namespace kord {

namespace {
constexpr int kLogHeight = 100;
// The minimum width counts every column at the default panel width (230 + 4),
// whatever the panels' width is now.
constexpr int kDefaultColumnWidth = 234;
constexpr int kNarrowestPanel = 112;  // panels never get narrower than this + 1
}  // namespace

int TMainForm::bandBarHeight() const {
    CoolBar1->layout()->invalidate();
    return CoolBar1->sizeHint().height();
}

void TMainForm::placePanels() {
    const int T = bandBarHeight();
    const int n = panelsInUse();
    int c = 0, r = 0;
    for (int i = 0; i < n; ++i) {
        const int left = (panelWidth + 4) * c + 8;
        const int top = T + (kPanelHeight + 1) * r + 1;
        // Panels live in the client area below the band bar.
        displaylist_[static_cast<size_t>(i)]->setGeometry(left, top - T, panelWidth, kPanelHeight);
        if (++c > cfg.columns - 1) {
            c = 0;
            ++r;
        }
    }
    const int columns = std::max(1, cfg.columns);
    const int rows = n / columns + (n % columns != 0 ? 1 : 0);
    panelHost_->resize(columns * (panelWidth + 4) + 12, rows * (kPanelHeight + 1) + 28);
    placePanelArea();
}

void TMainForm::placePanelArea() {
    panelScroll_->setGeometry(0, 0, width(), panelAreaHeight_ > 0 ? panelAreaHeight_ : panelHost_->height());
}

void TMainForm::placeLog() {
    if (!logAnchored_) return;
    const int T = bandBarHeight();
    LogMemo->setGeometry(0, logTop_ - T, width(), std::max(0, height() - logTop_));
    if (!LogMemo->isHidden()) statusLogHeight = LogMemo->height();
}

void TMainForm::ArrangeChannels() {
    setMinimumSize(0, 0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    if (meterstrip.width() != panelWidth - kMeterMargin) meterstrip.rebuild(panelWidth - kMeterMargin);
    const int T = bandBarHeight();
    layout()->invalidate();

    const int n = panelsInUse();
    const int columns = std::max(1, cfg.columns);
    int used = std::min(cfg.chcount, cfg.columns);
    if (used <= 0) used = 1;
    const int rows = n / columns + (n % columns != 0 ? 1 : 0);

    int H = T + rows * (kPanelHeight + 1) + 28;
    // Within the screen's free area: what the panels cannot show scrolls
    // (and the window is wider by the scroll bar).
    panelAreaHeight_ = H - T;
    int scrollBarWidth = 0;
    if (const QScreen* s = screen()) {
        const int frame = frameGeometry().height() - geometry().height();
        // A few pixels to spare for the bars' own margins.
        const int room = s->availableGeometry().height() - frame - (cfg.showlog ? kLogHeight : 0) - 8;
        if (H > room && room > T + kPanelHeight) {
            panelAreaHeight_ = room - T;
            H = room;
            scrollBarWidth = panelScroll_->verticalScrollBar()->sizeHint().width();
        }
    }
    placePanels();
    logAnchored_ = false;
    logTop_ = H;
    LogMemo->setGeometry(0, H - T, width(), kLogHeight);
    setMinimumHeight(H);
    if (cfg.showlog) H += LogMemo->height();
    resize(used * (panelWidth + 4) + 12 + scrollBarWidth, H);
    setMinimumWidth(used * kDefaultColumnWidth + 12);

    logAnchored_ = true;
    placeLog();
    for (int i = 0; i < n; ++i) displaylist_[static_cast<size_t>(i)]->show();
}

void TMainForm::FormResize() {
    if (cfg.chcount < cfg.columns) cfg.columns = cfg.chcount;
    if (cfg.columns < 1) cfg.columns = 1;
    const int a = static_cast<int>(std::lround((width() - 12) / static_cast<double>(cfg.columns)));
    if (a == panelWidth + 4) return;
    // The meters are not drawn while their panels move; the timer goes on only
    // if it ran before (it starts at the end of start-up).
    const bool drawing = DrawTimer.isActive();
    DrawTimer.stop();
    if (a - 4 > kNarrowestPanel) {
        panelWidth = a - 4;
        meterstrip.rebuild(a - 104);
        placePanels();
    }
    if (drawing) DrawTimer.start();
}

void TMainForm::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    FormResize();
    placePanelArea();
    placeLog();
}

void TMainForm::applyWindowOptions() {
    StatusLogAction->setChecked(cfg.showlog);
    LogMemo->setVisible(cfg.showlog);
    ToolbarAction->setChecked(cfg.toolbar);
    ToolBar1->setVisible(cfg.toolbar);
}

void TMainForm::StatusLogActionExecute() {
    cfg.showlog = StatusLogAction->isChecked();
    if (cfg.showlog) {
        int h = LogMemo->height();
        if (h == 0) {
            h = kLogHeight;
            LogMemo->resize(LogMemo->width(), h);
        }
        LogMemo->show();
        resize(width(), height() + h);
    } else {
        const int h = LogMemo->height();
        LogMemo->hide();
        resize(width(), height() - h);
    }
}

void TMainForm::ToolbarActionExecute() {
    cfg.toolbar = ToolbarAction->isChecked();
    ToolBar1->setVisible(cfg.toolbar);
    ArrangeChannels();
}

}  // namespace kord
