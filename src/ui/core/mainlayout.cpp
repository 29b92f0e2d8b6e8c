// The main window's geometry: the panel grid, the window size that fits it
// within the screen, re-laying the panels when the width changes, and the two
// toggles that change the window's parts.
#include <QAction>
#include <QLayout>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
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
// The status log keeps at least a few lines when the window is made small.
constexpr int kLogMinHeight = 48;
// The minimum width counts every column at the default panel width (230 + 4),
// whatever the panels' width is now.
constexpr int kDefaultColumnWidth = 234;
constexpr int kNarrowestPanel = 112;  // panels never get narrower than this + 1
// Narrower than this, a window manager cuts the caption short.
constexpr int kMinWindowWidth = 360;
// Room the window manager's title bar needs beside the caption (its icon and
// buttons).
constexpr int kTitleBarExtras = 150;
}  // namespace

int TMainForm::bandBarHeight() const {
    CoolBar1->layout()->invalidate();
    return CoolBar1->sizeHint().height();
}

QSize TMainForm::room() const {
    const QScreen* s = screen();
    if (!s) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Before the window is shown its frame is not known: a usual one.
    QSize frame = frameGeometry().size() - geometry().size();
    if (!isVisible() || frame.isEmpty()) frame = frame.expandedTo(QSize(2, 30));
    return s->availableGeometry().size() - frame;
}

int TMainForm::panelAreaHeight() const {
    const int grid = panelHost_->height();
    const int client = client_->height();
    if (LogMemo->isHidden()) return client;
    // The panels take what they need; the log what is left, at least a few
    // lines, unless the window is too small even for one row of panels.
    const int oneRow = std::min(grid, kPanelHeight + 2);
    return std::min(grid, std::max(oneRow, client - kLogMinHeight));
}

int TMainForm::panelViewWidth() const {
    const bool scrolls = panelHost_->height() > panelAreaHeight();
    return width() - (scrolls ? panelScroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0);
}

void TMainForm::placePanels() {
    const int n = panelsInUse();
    int c = 0, r = 0;
    for (int i = 0; i < n; ++i) {
        // Panels live on the scroll area's host, below the band bar.
        const int left = (panelWidth + 4) * c + 8;
        const int top = (kPanelHeight + 1) * r + 1;
        displaylist_[static_cast<size_t>(i)]->setGeometry(left, top, panelWidth, kPanelHeight);
        if (++c > cfg.columns - 1) {
            c = 0;
            ++r;
        }
    }
    const int columns = std::max(1, cfg.columns);
    const int rows = n / columns + (n % columns != 0 ? 1 : 0);
    panelHost_->resize(columns * (panelWidth + 4) + 12, rows * (kPanelHeight + 1) + 28);
    layoutClient();
}

void TMainForm::layoutClient() {
    const int area = panelAreaHeight();
    panelScroll_->setGeometry(0, 0, client_->width(), area);
    if (LogMemo->isHidden()) return;
    LogMemo->setGeometry(0, area, client_->width(), std::max(0, client_->height() - area));
    statusLogHeight = LogMemo->height();
}

void TMainForm::applyMinimumSize() {
    const QSize free = room();
    const int used = std::clamp(std::min(cfg.chcount, cfg.columns), 1, 4);
    int w =
        std::max({kMinWindowWidth, used * kDefaultColumnWidth + 12, ActionMainMenuBar1->sizeHint().width(),
                  fontMetrics().horizontalAdvance(windowTitle()) + kTitleBarExtras});
    if (cfg.toolbar) w = std::max(w, ToolBar1->sizeHint().width());
    const int h = bandBarHeight() + std::min(panelHost_->height(), kPanelHeight + 2 + 28) +
                  (cfg.showlog ? kLogMinHeight : 0);
    setMinimumSize(std::min(w, free.width()), std::min(h, free.height()));
}

void TMainForm::ArrangeChannels() {
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const int T = bandBarHeight();
    layout()->invalidate();

    const int n = panelsInUse();
    const int columns = std::max(1, cfg.columns);
    int used = std::min(cfg.chcount, cfg.columns);
    if (used <= 0) used = 1;
    const int rows = n / columns + (n % columns != 0 ? 1 : 0);
    const int grid = rows * (kPanelHeight + 1) + 28;
    const int logHeight = cfg.showlog ? kLogHeight : 0;

    // What fits the panels, within the screen's free area: what the panels
    // cannot show scrolls (and the window is wider by the scroll bar); too
    // many columns for the screen make the panels narrower.
    const QSize free = room();
    const int wantH = T + grid + logHeight;
    const int scrollBar =
        wantH > free.height() ? panelScroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    if (used * (panelWidth + 4) + 12 + scrollBar > free.width())
        panelWidth = std::max(kNarrowestPanel + 1, (free.width() - 12 - scrollBar) / used - 4);
    if (meterstrip.width() != panelWidth - kMeterMargin) meterstrip.rebuild(panelWidth - kMeterMargin);
    placePanels();
    applyMinimumSize();

    if (!isMaximized() && !isFullScreen()) {
        const int w = std::min(used * (panelWidth + 4) + 12 + scrollBar, free.width());
        int h = std::min(wantH, free.height());
        // Once the user has the window, panels added never make it smaller.
        if (arranged_)
            h = std::clamp(std::max(h, height()), minimumHeight(), std::max(minimumHeight(), free.height()));
        resize(std::max(w, minimumWidth()), std::max(h, minimumHeight()));
    }
    arranged_ = true;
    // The columns may have changed while the width did not.
    FormResize();
    placePanels();
    for (int i = 0; i < n; ++i) displaylist_[static_cast<size_t>(i)]->show();
}

void TMainForm::FormResize() {
    if (cfg.chcount < cfg.columns) cfg.columns = cfg.chcount;
    if (cfg.columns < 1) cfg.columns = 1;
    const int a = static_cast<int>(std::lround((panelViewWidth() - 12) / static_cast<double>(cfg.columns)));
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

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
    // The client area also changes when the band bar does (the toolbar
    // shown or hidden) while the window keeps its size.
    if (watched == client_ && e->type() == QEvent::Resize) layoutClient();
    return QMainWindow::eventFilter(watched, e);
}

void TMainForm::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    layoutClient();
    FormResize();
    layoutClient();
}

void TMainForm::applyWindowOptions() {
    StatusLogAction->setChecked(cfg.showlog);
    LogMemo->setVisible(cfg.showlog);
    ToolbarAction->setChecked(cfg.toolbar);
    ToolBar1->setVisible(cfg.toolbar);
}

void TMainForm::StatusLogActionExecute() {
    cfg.showlog = StatusLogAction->isChecked();
    applyMinimumSize();
    const bool sized = !isMaximized() && !isFullScreen();
    if (cfg.showlog) {
        int h = LogMemo->height();
        if (h < kLogMinHeight) h = kLogHeight;
        LogMemo->show();
        if (sized) resize(width(), std::min(height() + h, std::max(room().height(), minimumHeight())));
    } else {
        const int h = LogMemo->height();
        LogMemo->hide();
        if (sized) resize(width(), std::max(height() - h, minimumHeight()));
    }
    layoutClient();
}

void TMainForm::ToolbarActionExecute() {
    cfg.toolbar = ToolbarAction->isChecked();
    ToolBar1->setVisible(cfg.toolbar);
    ArrangeChannels();
}

}  // namespace kord
