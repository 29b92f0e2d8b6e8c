/*
 * Runs the recordings browser. It has a table of this recorder's recordings filled by a background
 * scan, a Fleet tab filled from a catalogue search, a player with a position slider, a spectrum
 * display and a time label, and text and date filters. Scans and deletes run one at a time on
 * worker_, and each posts its result back as a queued call tagged with a pass number. stopWorker
 * bumps pass_, so results of a stopped pass are ignored. Fleet searches run on detached threads
 * and hand their results through a shared mailbox that is checked under its lock.
 */
#include "ui/browser/browserform.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <unordered_set>

#include "browser/deletepass.h"
#include "browser/editor.h"
#include "browser/fileops.h"
#include "config/config.h"
#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/safepath.h"
#include "recording/kordtrust.h"
#include "recording/protectedlist.h"
#include "ui/browser/exportrangeform.h"
#include "ui/browser/fleetmodel.h"
#include "ui/browser/progressform.h"
#include "ui/browser/recordmodel.h"
#include "ui/browser/spectrumdisplay.h"
#include "ui/core/appexception.h"

namespace kord {

namespace {

// The player timer's period in milliseconds; Timer1Timer also passes it to the spectrum display as
// the span of each block.
constexpr int kTimerInterval = 50;

// The sort order lives as long as the program: reopening the browser keeps it.
SortState& sortState() {
    static SortState s;
    return s;
}

// Midnight at the start of the chosen day, used as a scan filter date bound.
TDateTime dayOf(const QDate& d) { return encodeDateTime({d.year(), d.month(), d.day(), 0, 0, 0, 0}); }

// Local midnight of the day in milliseconds since the epoch, the unit of the fleet filter's
// bounds.
int64_t msOf(const QDate& d) { return d.startOfDay().toMSecsSinceEpoch(); }

}  // namespace

// What a catalogue search thread and the window share: the thread posts its
// result only while the window lives (the window clears `alive` on its way
// out, under the same lock).
struct Tbrowserform::FleetMailbox {
    std::mutex lock;
    // The destructor clears alive under the lock, and a search thread posts only while holding
    // that lock and seeing alive true. So no post can begin once the destructor has passed that
    // point.
    bool alive = true;
};

// askSaveName and askExportRange are stored as replaceable functions, so the click handlers never
// open those dialogs directly. The device list is filled once here; later changes arrive through
// outputsChanged.
Tbrowserform::Tbrowserform(QWidget* parent) : QDialog(parent), player_(this) {
    setObjectName("browserform");
    setWindowTitle("KORD Recordings Browser");
    setMinimumSize(650, 400);
    resize(760, 520);
    // Returns the chosen path, or an empty string when the dialog is cancelled or nothing was
    // picked.
    askSaveName = [this](const QString& filter, const QString& ext) {
        QFileDialog dlg(this, "Save As", QString(), filter);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(ext.mid(1));
        return dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty() ? dlg.selectedFiles().first()
                                                                                 : QString();
    };
    // Copies the form's request into q only when the range form is accepted; on false, q is left
    // as it came in.
    askExportRange = [this](const QStringList& channels, ExportRequest& q) {
        TExportRangeForm form(this, channels, q);
        if (form.exec() != QDialog::Accepted) return false;
        q = form.request();
        return true;
    };
    buildWindow();
    progress = new TProgressForm(this);
    // Cancel on the progress form only raises abort_ while a pass runs; the pass still ends
    // through its posted result and onterminate.
    connect(progress, &TProgressForm::cancelled, this, [this] { cancelPass(); });

    // The player: its devices, the end of a file, an output that fails.
    pcardbox->addItems(player_.deviceNames());
    if (pcardbox->count() > 0) pcardbox->setCurrentIndex(0);
    connect(&player_, &TPlayer::endOfPlayback, this, [this] { OnEndPlay(); });
    connect(&player_, &TPlayer::outputsChanged, this, [this] {
        // Signals are blocked while the list is rebuilt, and the selection is then put on the
        // player's current device.
        const QSignalBlocker quiet(pcardbox);
        pcardbox->clear();
        pcardbox->addItems(player_.deviceNames());
        pcardbox->setCurrentIndex(player_.device());
    });
    // A failed output is logged, the player display is reset as at the end of a file, and the
    // reason is shown beside the player.
    connect(&player_, &TPlayer::outputFailed, this, [this](const QString& m) {
        logevent("Playback stopped: " + m.toStdString());
        OnEndPlay();
        showPlayerMessage(m);
    });
    Timer1.setInterval(kTimerInterval);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

// Clearing alive comes first, so a fleet search still running will not post to this window. The
// running scan or delete is then stopped and joined before the timer and the player are released.
Tbrowserform::~Tbrowserform() {
    if (fleetMailbox_) {
        std::lock_guard<std::mutex> hold(fleetMailbox_->lock);
        fleetMailbox_->alive = false;
    }
    stopWorker();
    Timer1.stop();
    player_.setFileName({});
}

// The constructor uses pcardbox and the tables right after this returns, so it must run first.
void Tbrowserform::buildWindow() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(4);

    toolbar = new QToolBar(this);
    toolbar->setObjectName("toolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    savebutton = toolbar->addAction("Save As...");
    savebutton->setObjectName("savebutton");
    delButton = toolbar->addAction("Delete");
    delButton->setObjectName("delButton");
    editButton = toolbar->addAction("Edit");
    editButton->setObjectName("editButton");
    editButton->setToolTip("Edit recording in the audio editor");
    exportButton = toolbar->addAction("Export range...");
    exportButton->setObjectName("exportButton");
    exportButton->setToolTip("Write a stretch of one channel's recordings into one file");
    protectButton = toolbar->addAction("Protect");
    protectButton->setObjectName("protectButton");
    protectButton->setToolTip("Keep the selected recordings: no cleanup and no Delete removes them");
    unprotectButton = toolbar->addAction("Unprotect");
    unprotectButton->setObjectName("unprotectButton");
    unprotectButton->setToolTip("Let the cleanup and Delete remove the selected recordings again");
    toolbar->addSeparator();
    refreshbutton = toolbar->addAction("Refresh");
    refreshbutton->setObjectName("refreshbutton");
    root->addWidget(toolbar);
    connect(savebutton, &QAction::triggered, this, [this] { guarded([this] { saveButtonClick(); }); });
    connect(delButton, &QAction::triggered, this, [this] { guarded([this] { deletefiles(); }); });
    connect(editButton, &QAction::triggered, this, [this] { guarded([this] { ToolButton2Click(); }); });
    connect(refreshbutton, &QAction::triggered, this, [this] { guarded([this] { refreshView(); }); });
    connect(exportButton, &QAction::triggered, this, [this] { guarded([this] { exportRangeClick(); }); });
    connect(protectButton, &QAction::triggered, this, [this] { guarded([this] { protectSelected(true); }); });
    connect(unprotectButton, &QAction::triggered, this,
            [this] { guarded([this] { protectSelected(false); }); });

    model = new RecordModel(this);
    files = new QTableView(this);
    files->setObjectName("files");
    files->setModel(model);
    files->setSelectionBehavior(QAbstractItemView::SelectRows);
    files->setSelectionMode(QAbstractItemView::ExtendedSelection);
    files->setEditTriggers(QAbstractItemView::NoEditTriggers);
    files->setShowGrid(false);
    files->setWordWrap(false);
    files->verticalHeader()->hide();
    files->verticalHeader()->setDefaultSectionSize(files->fontMetrics().height() + 4);
    files->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < kColumnCount; ++c) files->setColumnWidth(c, 80);
    // The longest state must be read in full.
    files->setColumnWidth(5, std::max(80, files->fontMetrics().horizontalAdvance("Compressing...") + 12));
    files->horizontalHeader()->setSectionsClickable(true);
    files->horizontalHeader()->setSortIndicatorShown(false);
    // Rows can be dragged out as copies; nothing can be dropped into the table.
    files->setDragEnabled(true);
    files->setDragDropMode(QAbstractItemView::DragOnly);
    files->setDefaultDropAction(Qt::CopyAction);
    files->setContextMenuPolicy(Qt::CustomContextMenu);
    // eventFilter catches Delete and Ctrl+A on the table, and left clicks on the position slider.
    files->installEventFilter(this);
    connect(files->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int c) { guarded([this, c] { filesColumnClick(c); }); });
    connect(files, &QTableView::doubleClicked, this, [this] { guarded([this] { playButtonClick(); }); });
    popup = new QMenu(this);
    connect(popup->addAction("Save as..."), &QAction::triggered, this,
            [this] { guarded([this] { saveButtonClick(); }); });
    connect(popup->addAction("Play"), &QAction::triggered, this,
            [this] { guarded([this] { playButtonClick(); }); });
    connect(popup->addAction("Delete"), &QAction::triggered, this,
            [this] { guarded([this] { deletefiles(); }); });
    connect(popup->addAction("Export range..."), &QAction::triggered, this,
            [this] { guarded([this] { exportRangeClick(); }); });
    popup->addSeparator();
    popup->addAction(protectButton);
    popup->addAction(unprotectButton);
    connect(files, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { popup->popup(files->viewport()->mapToGlobal(p)); });
    // The two views: this recorder's recordings from its descriptors, and
    // the fleet's from the catalogue.
    viewTabs = new QTabBar(this);
    viewTabs->setObjectName("viewTabs");
    viewTabs->addTab("This Recorder");
    viewTabs->addTab("Fleet");
    viewTabs->setDrawBase(false);
    views = new QStackedWidget(this);
    views->addWidget(files);
    auto* fleetPage = new QWidget(this);
    auto* fleetLayout = new QVBoxLayout(fleetPage);
    fleetLayout->setContentsMargins(0, 0, 0, 0);
    fleetMessage = new QLabel(fleetPage);
    fleetMessage->setObjectName("fleetMessage");
    fleetMessage->setWordWrap(true);
    fleetMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fleetMessage->setStyleSheet("color: #a00000; padding: 4px");
    fleetMessage->hide();
    fleetLayout->addWidget(fleetMessage);
    fleetModel = new FleetModel(this);
    fleetFiles = new QTableView(fleetPage);
    fleetFiles->setObjectName("fleetFiles");
    fleetFiles->setModel(fleetModel);
    fleetFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    fleetFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    fleetFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fleetFiles->setShowGrid(false);
    fleetFiles->setWordWrap(false);
    fleetFiles->verticalHeader()->hide();
    fleetFiles->verticalHeader()->setDefaultSectionSize(fleetFiles->fontMetrics().height() + 4);
    fleetFiles->horizontalHeader()->setSectionsClickable(true);
    fleetFiles->horizontalHeader()->setStretchLastSection(true);
    // Every column but the last gets a fixed width, 110 for the first two and 75 after that; the
    // last stretches to fill.
    for (int c = 0; c < kFleetColumnCount - 1; ++c) fleetFiles->setColumnWidth(c, c < 2 ? 110 : 75);
    fleetLayout->addWidget(fleetFiles, 1);
    views->addWidget(fleetPage);
    connect(viewTabs, &QTabBar::currentChanged, this,
            [this](int i) { guarded([this, i] { showFleet(i == 1); }); });
    // sortBy reports the direction it chose, and the header indicator then shows it.
    connect(fleetFiles->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) {
        guarded([this, c] {
            if (c < 0 || c >= kFleetColumnCount) return;
            const bool up = fleetModel->sortBy(static_cast<FleetColumn>(c));
            fleetFiles->horizontalHeader()->setSortIndicatorShown(true);
            fleetFiles->horizontalHeader()->setSortIndicator(c, up ? Qt::AscendingOrder : Qt::DescendingOrder);
        });
    });
    connect(fleetFiles, &QTableView::doubleClicked, this, [this] { guarded([this] { playButtonClick(); }); });
    root->addWidget(viewTabs);
    root->addWidget(views, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(6, 0, 6, 0);

    // The player.
    auto* playerBox = new QGroupBox("  Player  ", this);
    playerBox->setObjectName("playerBox");
    auto* pl = new QGridLayout(playerBox);
    Disp = new TSpectrumDisplay(playerBox);
    pl->addWidget(Disp, 0, 0, 2, 1);
    auto* rt = new QLabel("Recording time", playerBox);
    pl->addWidget(rt, 0, 1);
    TimeLabel = new QLabel("00:00:00", playerBox);
    TimeLabel->setObjectName("TimeLabel");
    QFont big = TimeLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    TimeLabel->setFont(big);
    pl->addWidget(TimeLabel, 1, 1);
    pbposition = new QSlider(Qt::Horizontal, playerBox);
    pbposition->setObjectName("pbposition");
    pbposition->setRange(0, 100);
    pbposition->setToolTip("Position");
    pbposition->installEventFilter(this);
    connect(pbposition, &QSlider::sliderReleased, this, [this] { guarded([this] { pbpositionChange(); }); });
    pl->addWidget(pbposition, 2, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    playButton = new QPushButton("Play", playerBox);
    playButton->setObjectName("playButton");
    pauseButton = new QPushButton("Pause", playerBox);
    pauseButton->setObjectName("pauseButton");
    StopButton = new QPushButton("Stop", playerBox);
    StopButton->setObjectName("StopButton");
    for (QPushButton* b : {playButton, pauseButton, StopButton}) buttons->addWidget(b);
    pl->addLayout(buttons, 3, 0, 1, 2);
    connect(playButton, &QPushButton::clicked, this, [this] { guarded([this] { playButtonClick(); }); });
    connect(pauseButton, &QPushButton::clicked, this, [this] { guarded([this] { pauseButtonClick(); }); });
    connect(StopButton, &QPushButton::clicked, this, [this] { guarded([this] { StopButtonClick(); }); });
    pl->addWidget(new QLabel("Playback Device:", playerBox), 4, 0, 1, 2);
    pcardbox = new QComboBox(playerBox);
    pcardbox->setObjectName("pcardbox");
    pcardbox->setMinimumContentsLength(18);
    pcardbox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    pl->addWidget(pcardbox, 5, 0, 1, 2);
    // activated fires only on a user's choice, so the player and cfg.playcard follow the user and
    // not the list rebuilds.
    connect(pcardbox, &QComboBox::activated, this, [this](int i) {
        player_.setDevice(i);
        cfg.playcard = i;
    });
    pl->addWidget(new QLabel("Volume:", playerBox), 6, 0, 1, 2);
    trackVolume = new QSlider(Qt::Horizontal, playerBox);
    trackVolume->setObjectName("trackVolume");
    trackVolume->setRange(-10000, 0);
    trackVolume->setPageStep(50);
    trackVolume->setSingleStep(20);
    trackVolume->setTickInterval(500);
    trackVolume->setTickPosition(QSlider::TicksBelow);
    trackVolume->setValue(-3000);
    trackVolume->setToolTip("Volume Level");
    // Any change of the slider's value, whether by the user or by code such as showEvent, goes to
    // the player and to cfg.playvolume.
    connect(trackVolume, &QSlider::valueChanged, this, [this](int v) {
        player_.setVolume(v);
        cfg.playvolume = v;
    });
    pl->addWidget(trackVolume, 7, 0, 1, 2);
    playerMessage = new QLabel(playerBox);
    playerMessage->setObjectName("playerMessage");
    playerMessage->setWordWrap(true);
    playerMessage->setStyleSheet("color: #a00000");
    playerMessage->hide();
    pl->addWidget(playerMessage, 8, 0, 1, 2);
    bottom->addWidget(playerBox);

    // The filters.
    auto* filterBox = new QGroupBox("  Filters  ", this);
    filterBox->setObjectName("filterBox");
    auto* fl = new QGridLayout(filterBox);
    enablefilterstring = new QCheckBox("Show only channels that contains:", filterBox);
    enablefilterstring->setObjectName("enablefilterstring");
    fl->addWidget(enablefilterstring, 0, 0, 1, 3);
    filterstring = new QLineEdit(filterBox);
    filterstring->setObjectName("filterstring");
    fl->addWidget(filterstring, 1, 0, 1, 3);
    enabledatefilter = new QCheckBox("Show records from:", filterBox);
    enabledatefilter->setObjectName("enabledatefilter");
    fl->addWidget(enabledatefilter, 2, 0, 1, 3);
    filterstart = new QDateEdit(QDate::currentDate(), filterBox);
    filterstart->setObjectName("filterstart");
    filterstart->setCalendarPopup(true);
    filterstart->setDisplayFormat("dd.MM.yyyy");
    filterstop = new QDateEdit(QDate::currentDate(), filterBox);
    filterstop->setObjectName("filterstop");
    filterstop->setCalendarPopup(true);
    filterstop->setDisplayFormat("dd.MM.yyyy");
    fl->addWidget(filterstart, 3, 0);
    fl->addWidget(new QLabel("to:", filterBox), 3, 1);
    fl->addWidget(filterstop, 3, 2);
    fl->setRowStretch(4, 1);
    connect(enablefilterstring, &QCheckBox::clicked, this, [this] { guarded([this] { refreshView(); }); });
    connect(enabledatefilter, &QCheckBox::clicked, this, [this] { guarded([this] { refreshView(); }); });
    bottom->addWidget(filterBox, 1);

    auto* side = new QVBoxLayout;
    side->addStretch(1);
    closeButton = new QPushButton("Close", this);
    closeButton->setObjectName("closeButton");
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    side->addWidget(closeButton);
    bottom->addLayout(side);
    root->addLayout(bottom);

    statusBar = new QStatusBar(this);
    statusBar->setObjectName("statusBar");
    statusBar->setSizeGripEnabled(true);
    // Panels 0 and 1 hold the two counts at a fixed 200 pixels; panel 2 takes the rest of the bar
    // for notes and their tooltip.
    for (int i = 0; i < 3; ++i) {
        statusPanels[i] = new QLabel(this);
        statusPanels[i]->setObjectName(QString("statusPanel%1").arg(i));
        if (i < 2) statusPanels[i]->setFixedWidth(200);
        statusBar->addWidget(statusPanels[i], i == 2 ? 1 : 0);
    }
    root->addWidget(statusBar);
}

// The rows the table shows, in its current order.
const std::vector<TKORD>& Tbrowserform::records() const { return model->records(); }

// Only a show the program asks for resets the player; one from the window system does not. On such
// a show, outputs are watched again, the saved device and volume are restored, any loaded file is
// dropped, and the actions are enabled to suit the current view.
void Tbrowserform::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (e->spontaneous()) return;
    // The outputs there are now, then the player as the user left it:
    // device and volume.
    player_.watchOutputs(true);
    // A saved device index outside the current list leaves the box where it is, and the player
    // then follows the box, not cfg.
    if (cfg.playcard >= 0 && cfg.playcard < pcardbox->count()) pcardbox->setCurrentIndex(cfg.playcard);
    player_.setDevice(pcardbox->currentIndex());
    // Clamped to the slider's range; if this changes the value, valueChanged also writes it back
    // to cfg.playvolume.
    trackVolume->setValue(std::clamp(cfg.playvolume, -10000, 0));
    player_.setVolume(trackVolume->value());
    Timer1.stop();
    player_.setFileName({});
    pbposition->setValue(0);
    playerMessage->hide();
    enableForView();
}

// Output watching stops only on a hide the program asks for, matching where showEvent starts it.
void Tbrowserform::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    if (!e->spontaneous()) player_.watchOutputs(false);
}

// Only playback is stopped and reset here; a scan or delete in progress is not touched.
void Tbrowserform::closeEvent(QCloseEvent* e) {
    Timer1.stop();
    player_.stop();
    OnEndPlay();
    QDialog::closeEvent(e);
}

// Keeps the visible progress form placed over the window after each move.
void Tbrowserform::moveEvent(QMoveEvent* e) {
    QDialog::moveEvent(e);
    if (progress && progress->isVisible()) progress->showOver(this);
}

bool Tbrowserform::eventFilter(QObject* o, QEvent* e) {
    if (o == files && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Delete with no modifier deletes the selection, and the key is consumed so the table
        // never sees it.
        if (k->key() == Qt::Key_Delete && k->modifiers() == Qt::NoModifier) {
            guarded([this] { deletefiles(); });
            return true;
        }
        if (k->key() == Qt::Key_A && k->modifiers() == Qt::ControlModifier) {
            files->selectAll();
            return true;
        }
    }
    if (o == pbposition && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::LeftButton && player_.hasFile()) {
            // A click puts the position where the pointer is, not a page on.
            // The handle is then under the pointer: the slider takes the
            // press too, so that holding the button drags it from there.
            const int x = static_cast<int>(m->position().x());
            guarded([this, x] { pbpositionMouseDown(x); });
        }
    }
    return QDialog::eventFilter(o, e);
}

// Takes a snapshot of the filter controls for a pass; both dates become midnight of their day.
ScanFilter Tbrowserform::currentFilter() const {
    ScanFilter f;
    f.text = enablefilterstring->isChecked();
    f.filterstring = filterstring->text().toStdString();
    f.date = enabledatefilter->isChecked();
    f.filterstart = dayOf(filterstart->date());
    f.filterstop = dayOf(filterstop->date());
    return f;
}

// A browser that is already visible is only brought to the front. After a password prompt the
// browser opens modally; since exec does not return until the window closes, the scan is queued to
// start once exec's event loop runs. Otherwise the browser shows modeless and scans at once.
void Tbrowserform::openFromMainWindow(bool afterPassword) {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    if (afterPassword) {
        QTimer::singleShot(0, this, [this] { guarded([this] { prescan(); }); });
        exec();
        return;
    }
    show();
    prescan();
}

// Raises abort_ and joins the worker, blocking the main thread until that thread returns. It then
// clears the flag for the next pass and bumps pass_, so any result the stopped pass already queued
// carries an old number and is dropped.
void Tbrowserform::stopWorker() {
    abort_.store(true);
    if (worker_.joinable()) worker_.join();
    abort_.store(false);
    ++pass_;  // whatever the stopped pass still sends is dropped
    passRunning_ = false;
}

// Starts a scan on worker_ with copies of the filter, the data path and the scanner, so the thread
// reads no control. Progress counts and the final result come back as queued calls that compare
// their pass with pass_. The result is sorted by the sort state kept across openings before it
// fills the model, and at most 20 unreadable files are listed in the note's tooltip.
void Tbrowserform::prescan() {
    stopWorker();
    model->reset({});
    progress->showOver(this);
    passRunning_ = true;
    const unsigned pass = pass_;
    const ScanFilter filter = currentFilter();
    const std::string datapath = cfgSnapshot().datapath;
    // The scanner is copied into the thread, so replacing scanner later does not affect a pass
    // already running.
    worker_ = std::thread([this, pass, filter, datapath, scan = scanner] {
        ScanResult r = scan(datapath, filter, abort_, [this, pass](long seen) {
            QMetaObject::invokeMethod(
                this,
                [this, pass, seen] {
                    if (pass == pass_) progress->setCount(seen);
                },
                Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(
            this,
            [this, pass, r = std::move(r)]() mutable {
                if (pass != pass_) return;
                totalcount_ = r.totalcount;
                sortState().resort(r.records);
                model->reset(std::move(r.records));
                QStringList notes;
                if (r.aborted) notes << "Scan cancelled";
                if (!r.skipped.empty()) notes << QString("%1 unreadable").arg(r.skipped.size());
                statusPanels[2]->setText(notes.join(", "));
                QString why;
                for (size_t i = 0; i < r.skipped.size() && i < 20; ++i)
                    why += QString::fromStdString(r.skipped[i].path + ": " + r.skipped[i].reason + "\n");
                statusPanels[2]->setToolTip(why.trimmed());
                // onterminate joins worker_, which posted this call as its last step and so is
                // about to return.
                onterminate();
            },
            Qt::QueuedConnection);
    });
}

// Deletes on worker_ the selected rows that isDeletable allows, apart from protected ones;
// playback is stopped first. The rows are sorted so that remembered is the topmost selected row.
void Tbrowserform::deletefiles() {
    stopWorker();
    if (player_.status() != TPlayer::Stopped) StopButtonClick();
    std::vector<TKORD> take;
    int remembered = 0;
    const QModelIndexList selected = files->selectionModel()->selectedRows();
    std::vector<int> rows;
    for (const QModelIndex& i : selected) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    if (!rows.empty()) remembered = rows.front();
    int marked = 0;
    for (int n : rows)
        if (const TKORD* r = model->at(n); r && isDeletable(*r)) {
            if (r->isProtected)
                ++marked;
            else
                take.push_back(*r);
        }
    // Protected rows are reported and skipped, and if nothing else is left the delete ends here.
    // For example, with three deletable rows selected and one protected, the box names one
    // protected recording and the other two go on.
    if (marked > 0) {
        // Protected recordings are never deleted: the user is told which
        // stay and how to let them go.
        QMessageBox::information(this, windowTitle(),
                                 QString("%1 of the selected recordings %2 protected and %3 not deleted.\n"
                                         "Unprotect %4 first to delete %4.")
                                     .arg(marked)
                                     .arg(marked == 1 ? "is" : "are")
                                     .arg(marked == 1 ? "is" : "are")
                                     .arg(marked == 1 ? "it" : "them"));
        if (take.empty()) return;
    }
    progress->showOver(this);
    passRunning_ = true;
    const unsigned pass = pass_;
    const std::string datapath = cfgSnapshot().datapath;
    const std::vector<std::string> folders = cfgSnapshot().folders;
    // The list, data path and folders are copied into the thread. A cancel stops between
    // recordings, and files already deleted stay deleted and leave the table.
    worker_ = std::thread([this, pass, take, datapath, folders, remembered] {
        std::vector<std::string> gone;
        std::vector<std::string> kept;
        bool cancelled = false;
        // Into the desktop's trash where there is one; the log says what went.
        DeletePass deleting(datapath, folders, take.size());
        for (const TKORD& r : take) {
            if (abort_.load()) {
                cancelled = true;
                break;
            }
            std::string reason;
            // Busy and Kept both leave the file in place and are listed with their reason; only
            // Deleted removes the row.
            switch (deleting.remove(r, reason)) {
                case DeleteOutcome::Deleted:
                    gone.push_back(r.descpath);
                    break;
                case DeleteOutcome::Busy:
                case DeleteOutcome::Kept:
                    kept.push_back(r.descpath + ": " + reason);
                    break;
            }
        }
        deleting.finish();
        QMetaObject::invokeMethod(
            this,
            [this, pass, gone, kept, remembered, cancelled] {
                if (pass != pass_) return;
                // Rows are removed by descriptor path rather than by index, so a re-sort of the
                // table while the pass ran does not matter.
                const std::unordered_set<std::string> deleted(gone.begin(), gone.end());
                std::vector<TKORD> rows = std::move(model->records());
                std::erase_if(rows, [&](const TKORD& r) { return deleted.count(r.descpath) > 0; });
                model->reset(std::move(rows));
                files->clearSelection();
                const int count = model->rowCount();
                // The topmost selected row keeps its place. With rows 3, 7 and 8 of 10 deleted,
                // row 3 of the 7 that remain is selected; if that index is now past the end, the
                // last row is selected.
                if (count > 0) files->selectRow(std::min(remembered, count - 1));
                QStringList notes;
                if (cancelled) notes << "Delete cancelled";
                if (!kept.empty()) notes << QString("%1 kept").arg(kept.size());
                statusPanels[2]->setText(notes.join(", "));
                QString why;
                for (size_t i = 0; i < kept.size() && i < 20; ++i)
                    why += QString::fromStdString(kept[i] + "\n");
                statusPanels[2]->setToolTip(why.trimmed());
                onterminate();
            },
            Qt::QueuedConnection);
    });
}

// Works on the main thread, one recording at a time, without a pass. Changed and Unchanged both
// mark the row, so the table shows the state the descriptor now holds. A failure leaves the row as
// it was and adds its message; at most 10 messages are shown.
void Tbrowserform::protectSelected(bool on) {
    const std::string datapath = cfgSnapshot().datapath;
    QStringList failed;
    for (const QModelIndex& i : files->selectionModel()->selectedRows()) {
        TKORD* r = i.row() >= 0 && i.row() < model->rowCount() ? &model->records()[size_t(i.row())] : nullptr;
        if (!r) continue;
        std::string error;
        switch (setProtected(datapath, r->descpath, on, error)) {
            case ProtectResult::Changed:
                logevent(std::string(on ? "Recording protected: " : "Recording unprotected: ") +
                         r->audiopath);
                [[fallthrough]];
            case ProtectResult::Unchanged:
                r->isProtected = on;
                model->rowChanged(i.row());
                break;
            case ProtectResult::Failed:
                failed << QString::fromStdString(error);
                break;
        }
    }
    if (!failed.isEmpty())
        QMessageBox::warning(
            this, windowTitle(),
            QString(on ? "Could not protect" : "Could not unprotect") + ":\n" + failed.mid(0, 10).join("\n"));
}

void Tbrowserform::cancelPass() {
    // The worker sees the flag at its next descriptor or recording and hands
    // back what it has; the next pass clears the flag.
    if (passRunning_) abort_.store(true);
}

// Ends every scan or delete on the main thread: it joins the worker, clears passRunning_, writes
// both counts, hides the progress form and emits passFinished.
void Tbrowserform::onterminate() {
    if (worker_.joinable()) worker_.join();
    passRunning_ = false;
    statusPanels[0]->setText("Total Records: " + QString::number(totalcount_));
    statusPanels[1]->setText("Filtered Records: " + QString::number(model->rowCount()));
    progress->hide();
    emit passFinished();
}

// The kept sort state reorders the model's rows in place and reports whether the column is in
// natural order, which the indicator shows as ascending. A click outside the columns is ignored.
void Tbrowserform::filesColumnClick(int c) {
    if (c < 0 || c >= kColumnCount) return;
    const bool natural = sortState().click(model->records(), static_cast<Column>(c));
    model->refresh();
    files->horizontalHeader()->setSortIndicatorShown(true);
    files->horizontalHeader()->setSortIndicator(c, natural ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Returns the current row when it is also selected, else the first row in the selection model's
// list, else -1.
int Tbrowserform::currentRowIndex() const {
    const QModelIndex i = files->currentIndex();
    if (i.isValid() && files->selectionModel()->isRowSelected(i.row(), {})) return i.row();
    const QModelIndexList sel = files->selectionModel()->selectedRows();
    return sel.isEmpty() ? -1 : sel.first().row();
}

// Null unless that row exists and isReady accepts it, so save, edit and play act only on such
// rows.
const TKORD* Tbrowserform::readyRow() const {
    const TKORD* r = model->at(currentRowIndex());
    return r && isReady(*r) ? r : nullptr;
}

// A non-empty result from saveCopy means success; an empty one comes with the error text.
void Tbrowserform::saveButtonClick() {
    const TKORD* r = readyRow();
    if (!r) return;
    const QString ext = formatExtension(r->format);
    const QString name = askSaveName(QString(formatName(r->format)) + " files (*" + ext + ")", ext);
    if (name.isEmpty()) return;
    std::string error;
    if (!saveCopy(*r, name.toStdString(), cfgSnapshot().folders, error).empty())
        QMessageBox::information(this, windowTitle(), "File Copied Successfully");
    else
        QMessageBox::critical(this, windowTitle(), "Can not copy a file!\n" + QString::fromStdString(error));
}

void Tbrowserform::exportRangeClick() {
    // The selected recording's channel and times to start with; the list's
    // channels to choose from.
    ExportRequest q;
    q.datapath = cfgSnapshot().datapath;
    q.folders = cfgSnapshot().folders;
    q.mp3 = cfg.mp3;
    q.flacopus = cfg.flacopus;
    QStringList channels;
    // Each channel is listed once, and the list is sorted without regard to case.
    for (const TKORD& r : records())
        if (!channels.contains(QString::fromStdString(r.channel))) channels << QString::fromStdString(r.channel);
    channels.sort(Qt::CaseInsensitive);
    // When a row is current, its channel and its start and stop times prefill the form; otherwise
    // the first channel and a range ending now are used.
    const TKORD* r = model->at(currentRowIndex());
    if (r) {
        q.channel = r->channel;
        q.from = r->started;
        q.to = r->stopped;
    } else {
        q.channel = channels.isEmpty() ? std::string() : channels.first().toStdString();
        q.to = now();
        q.from = q.to - 1.0 / 24;
    }
    if (!askExportRange(channels, q)) return;
    runExportRange(this, q, windowTitle());
}

// Opens the ready row in the configured editor, but only when placeFile puts its audio inside the
// configured folders. Any other placement is reported with its reason, or as missing when no
// reason is given.
void Tbrowserform::ToolButton2Click() {
    const TKORD* r = readyRow();
    if (!r) return;
    std::string reason;
    if (placeFile(r->audiopath, cfgSnapshot().folders, reason) != Placement::Inside) {
        QMessageBox::critical(this, windowTitle(),
                              QString::fromStdString("Can not open " + r->audiopath + ": " +
                                                     (reason.empty() ? "the file is missing" : reason)));
        return;
    }
    // launchEditor returns an error text that is empty on success; the box then points the user to
    // the setting.
    const std::string error = launchEditor(cfg.editor, r->audiopath);
    if (!error.empty())
        QMessageBox::critical(this, windowTitle(),
                              QString::fromStdString(error + "\nThe editor is the \"Editor\" command of the "
                                                             "\"Playback\" settings."));
}

const char* const Tbrowserform::kNoPlaybackDevice =
    "There is no playback device: the system has no audio output to play the recording on.";

void Tbrowserform::showPlayerMessage(const QString& text) {
    playerMessage->setText(text);
    playerMessage->setVisible(!text.isEmpty());
}

// In the Fleet view this plays the fleet's selected row; otherwise it plays this recorder's ready
// row. With no output device the user is told both beside the player and in a box. A Refused
// placement is logged together with the descriptor that named it and shown beside the player; any
// other placement goes on to play.
void Tbrowserform::playButtonClick() {
    if (fleetShown()) {
        playFleetRow();
        return;
    }
    const TKORD* r = readyRow();
    if (!r) return;
    const TKORD row = *r;
    if (player_.deviceNames().isEmpty()) {
        // Nothing to play on: say so rather than seem to do nothing. The list
        // fills by itself when an output appears.
        showPlayerMessage(kNoPlaybackDevice);
        QMessageBox::warning(this, windowTitle(), kNoPlaybackDevice);
        return;
    }
    Timer1.stop();
    player_.setFileName({});
    showPlayerMessage({});
    std::string reason;
    if (placeFile(row.audiopath, cfgSnapshot().folders, reason) == Placement::Refused) {
        logRefusal(row.audiopath, reason + " (named by " + row.descpath + ")");
        showPlayerMessage(QString::fromStdString("Refused " + row.audiopath + ": " + reason));
        return;
    }
    startPlaying(row.audiopath, row.started);
}

// Used by both views. A file the player cannot load is shown beside the player and passed to
// AppException, and nothing plays. playstart_ keeps the recording's start so that Timer1Timer can
// show wall-clock time.
void Tbrowserform::startPlaying(const std::string& path, TDateTime started) {
    try {
        player_.setFileName(QString::fromStdString(path));
    } catch (const std::exception& e) {
        showPlayerMessage(QString::fromStdString(e.what()));
        AppException(e);
        return;
    }
    player_.setVolume(trackVolume->value());
    playstart_ = started;
    pbposition->setValue(0);
    player_.play();
    Timer1.start();
}

// --- the Fleet view ---------------------------------------------------------

bool Tbrowserform::fleetShown() const { return views->currentIndex() == 1; }

// Refresh reloads whichever view is shown.
void Tbrowserform::refreshView() {
    if (fleetShown())
        fleetRefresh();
    else
        prescan();
}

void Tbrowserform::enableForView() {
    // The Fleet view needs a catalogue to search.
    const bool catalogue = !cfg.catalogueConnection.empty();
    viewTabs->setTabEnabled(1, catalogue);
    viewTabs->setTabToolTip(1, catalogue ? "The recordings of every recorder of the fleet, from its catalogue"
                                         : "Set the fleet's catalogue in the settings (Catalogue) to search it here");
    // Setting the tab back to 0 emits currentChanged, which runs showFleet(false) and so switches
    // the page as well.
    if (!catalogue && fleetShown()) viewTabs->setCurrentIndex(0);
    // Copying, deleting, editing, exporting and protecting work on this
    // recorder's own files only.
    const bool local = !fleetShown();
    for (QAction* a : {savebutton, delButton, editButton, exportButton, protectButton, unprotectButton})
        a->setEnabled(local);
}

// The tab's signals are blocked while its index is set, so this call does not trigger itself
// again. A search starts only when none is already running.
void Tbrowserform::showFleet(bool on) {
    if (on && cfg.catalogueConnection.empty()) on = false;
    {
        const QSignalBlocker quiet(viewTabs);
        viewTabs->setCurrentIndex(on ? 1 : 0);
    }
    views->setCurrentIndex(on ? 1 : 0);
    enableForView();
    if (on && !fleetRunning_) fleetRefresh();
}

// Only the text and date filters are passed to the catalogue. Dates from 1 to 3 March give fromMs
// at 1 March 00:00 and toMs at 4 March 00:00, local time. Each search takes a new fleetPass_
// number, and a result whose number is no longer current is dropped.
void Tbrowserform::fleetRefresh() {
    const std::string conninfo = cfg.catalogueConnection;
    if (conninfo.empty()) return;
    FleetFilter filter;
    const ScanFilter f = currentFilter();
    if (f.text && !f.filterstring.empty()) {
        filter.channel = f.filterstring;
        filter.channelMatch = ChannelMatch::Contains;
    }
    if (f.date) {
        // The chosen days, from the first's midnight to the one after the last.
        filter.fromMs = msOf(filterstart->date());
        filter.toMs = msOf(filterstop->date().addDays(1));
    }
    filter.limit = kFleetRows;
    filter.order = FleetOrder::NewestFirst;
    fleetRunning_ = true;
    const unsigned pass = ++fleetPass_;
    fleetMessage->setText("Searching the fleet's catalogue...");
    fleetMessage->setStyleSheet("padding: 4px");
    fleetMessage->show();
    if (!fleetMailbox_) fleetMailbox_ = std::make_shared<FleetMailbox>();
    // Left to end by itself: a server that does not answer holds it for the
    // connect timeout, never the window.
    std::thread([this, pass, conninfo, filter, search = fleetSearch, mailbox = fleetMailbox_] {
        // The thread takes copies of the connection string, filter and search function, and reads
        // nothing of the window until the mailbox check.
        FleetSearch result = search(conninfo, filter);
        std::lock_guard<std::mutex> hold(mailbox->lock);
        if (!mailbox->alive) return;
        QMetaObject::invokeMethod(
            this,
            [this, pass, result = std::move(result)]() mutable {
                if (pass != fleetPass_) return;  // a newer search runs
                showFleetResult(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

// The table takes the rows whatever the outcome. The status panels show fleet counts only while
// the Fleet view is shown.
void Tbrowserform::showFleetResult(FleetSearch result) {
    // Clearing fleetRunning_ lets showFleet start a new search.
    fleetRunning_ = false;
    fleetMessage->setStyleSheet("color: #a00000; padding: 4px");
    switch (result.outcome) {
        case FleetSearch::Outcome::Found:
            fleetMessage->hide();
            break;
        case FleetSearch::Outcome::NoCatalogue:
            fleetMessage->setText(QString::fromStdString("The fleet's catalogue is empty: no recorder has "
                                                         "reported to it yet."));
            fleetMessage->show();
            break;
        case FleetSearch::Outcome::Unreachable:
            fleetMessage->setText(QString::fromStdString("The fleet's catalogue cannot be reached: " + result.message));
            fleetMessage->show();
            break;
        case FleetSearch::Outcome::Failed:
            fleetMessage->setText(QString::fromStdString("The fleet's catalogue: " + result.message));
            fleetMessage->show();
            break;
    }
    std::set<std::string> recorders;
    for (const FleetRecording& r : result.rows) recorders.insert(r.recorder);
    const size_t count = result.rows.size();
    fleetModel->reset(std::move(result.rows));
    if (fleetShown()) {
        statusPanels[0]->setText(QString("Fleet: %1 recorder(s)").arg(recorders.size()));
        statusPanels[1]->setText("Recordings: " + QString::number(count));
        // Reaching kFleetRows means older matches were cut off, since the search asks for the
        // newest first.
        statusPanels[2]->setText(count >= static_cast<size_t>(kFleetRows)
                                     ? QString("The newest %1 shown: narrow the filters to see older ones")
                                           .arg(kFleetRows)
                                     : QString());
        statusPanels[2]->setToolTip({});
    }
    emit fleetFinished();
}

// Plays the selected fleet row, or the current one when none is selected. A row still recording,
// or one that fleetPlayable rejects, is only reported beside the player with its reason.
void Tbrowserform::playFleetRow() {
    const QModelIndexList sel = fleetFiles->selectionModel()->selectedRows();
    const FleetRecording* r = fleetModel->at(sel.isEmpty() ? fleetFiles->currentIndex().row() : sel.first().row());
    if (!r) return;
    const FleetRecording row = *r;
    if (row.status == "recording") {
        showPlayerMessage(QString::fromStdString("on " + row.recorder + ": " + row.path + " is still recording"));
        return;
    }
    std::string where;
    if (!fleetPlayable(row, where)) {
        showPlayerMessage(QString::fromStdString(where));
        return;
    }
    if (player_.deviceNames().isEmpty()) {
        showPlayerMessage(kNoPlaybackDevice);
        QMessageBox::warning(this, windowTitle(), kNoPlaybackDevice);
        return;
    }
    Timer1.stop();
    player_.setFileName({});
    showPlayerMessage({});
    // The catalogue's start time, in epoch milliseconds, becomes the time base for the time label.
    startPlaying(row.path, toDateTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(row.startedMs))));
}

// Toggles between playing and paused, with the timer following; when stopped, nothing happens.
void Tbrowserform::pauseButtonClick() {
    switch (player_.status()) {
        case TPlayer::Playing:
            player_.pause();
            Timer1.stop();
            break;
        case TPlayer::Paused:
            player_.play();
            Timer1.start();
            break;
        case TPlayer::Stopped:
            break;
    }
}

void Tbrowserform::StopButtonClick() {
    Timer1.stop();
    player_.stop();
    OnEndPlay();
}

// Resets the position, the time label and the spectrum; the loaded file is not unloaded.
void Tbrowserform::OnEndPlay() {
    Timer1.stop();
    pbposition->setValue(0);
    TimeLabel->setText("00:00:00");
    Disp->ResetVisual();
}

// Seeks to the clicked point by scaling x over the slider's width, which is at least 1. For a
// 200-pixel slider and a 60000 ms file, a click at x = 50 gives position 15000 ms and slider value
// 25. A file whose length is zero or unknown is left alone.
void Tbrowserform::pbpositionMouseDown(int x) {
    const int64_t duration = player_.durationMs();
    const int width = std::max(1, pbposition->width());
    if (duration <= 0) return;
    player_.pause();
    const int64_t pos = std::clamp<int64_t>(x, 0, width) * duration / width;
    player_.setPosition(pos);
    pbposition->setValue(static_cast<int>(pos * 100 / duration));
    player_.play();
    Timer1.start();
}

// On release, the slider's percentage becomes the position. If it equals the current position's
// percentage, as after a click that already seeked there, playback is left alone. For example, a
// release at 40 on a 90000 ms file seeks to 36000 ms.
void Tbrowserform::pbpositionChange() {
    if (!player_.hasFile() || player_.durationMs() <= 0) return;
    // Let go where the click put it: playing goes on from the click.
    if (pbposition->value() == player_.position() * 100 / player_.durationMs()) return;
    player_.pause();
    player_.setPosition(pbposition->value() * player_.durationMs() / 100);
    player_.play();
    Timer1.start();
}

// Runs every kTimerInterval while playing. It asks player_.lock for rate times block-align bytes
// and draws them in the spectrum display, moves the slider, and shows the recording's start plus
// the play position.
void Tbrowserform::Timer1Timer() {
    if (player_.status() != TPlayer::Playing) return;
    const std::vector<uint8_t> audio =
        player_.lock(static_cast<int64_t>(player_.rate()) * player_.blockAlign());
    if (audio.size() > 1)
        Disp->event(audio.data(), static_cast<int>(audio.size()), kTimerInterval, player_.rate(),
                    player_.channels(), player_.bits(), false);
    const int64_t duration = player_.durationMs();
    const int64_t pos = player_.position();
    // A slider the user is holding is not moved from under the pointer.
    if (duration > 0 && !pbposition->isSliderDown())
        pbposition->setValue(static_cast<int>(pos * 100 / duration));
    // The wall-clock time of the recording at the play point, to the second.
    TimeLabel->setText(QString::fromStdString(formatTime(addMilliseconds(playstart_, pos / 1000 * 1000))));
}

}  // namespace kord
