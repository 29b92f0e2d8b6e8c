/*
 * Lists the scheduler's entries in a three-column table of channel name, start and stop, and lets
 * the user add, edit and delete them and switch the scheduler on or off. Add and Edit both open
 * the single TAddSchedule editor made here; deletion and the on/off switch go straight to the
 * scheduler service. The service's onChanged callback redraws the table and check box, and the
 * editor also asks for a redraw after it applies a change. Ok saves the whole configuration and
 * closes the window.
 */
#include "ui/scheduler/schedulerform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "config/config.h"
#include "scheduler/service.h"
#include "scheduler/timeofday.h"
#include "ui/scheduler/addschedule.h"

namespace kord {

TSchedulerForm::TSchedulerForm(SchedulerService& scheduler, std::function<int()> channelCount,
                               QWidget* parent)
    : QWidget(parent, Qt::Window), scheduler_(scheduler), channelCount_(std::move(channelCount)) {
    setObjectName("TSchedulerForm");
    setWindowTitle("Scheduler");
    resize(554, 284);

    // Table row i always shows scheduler entry i, which Edit and Delete rely on when they pass the
    // selected row to the service.
    ListView1 = new QTableWidget(0, 3, this);
    ListView1->setHorizontalHeaderLabels({"Channel", "Start", "Stop"});
    ListView1->setShowGrid(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->verticalHeader()->hide();
    ListView1->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListView1->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    ListView1->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    ListView1->setColumnWidth(1, 100);
    ListView1->setColumnWidth(2, 100);

    schedulerenabled = new QCheckBox("Enable Scheduler", this);
    AddButton = new QPushButton("Add", this);
    EditButton = new QPushButton("Edit", this);
    DeleteButton = new QPushButton("Delete", this);
    OkButton = new QPushButton("Ok", this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(schedulerenabled);
    buttons->addStretch(1);
    for (QPushButton* b : {AddButton, EditButton, DeleteButton, OkButton}) buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListView1, 1);
    layout->addLayout(buttons);

    connect(AddButton, &QPushButton::clicked, this, &TSchedulerForm::AddButtonClick);
    connect(EditButton, &QPushButton::clicked, this, &TSchedulerForm::EditButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TSchedulerForm::DeleteButtonClick);
    connect(OkButton, &QPushButton::clicked, this, &TSchedulerForm::OkButtonClick);
    // Double-clicking a row selects it and then acts like Edit; the cell coordinates are not used.
    connect(ListView1, &QTableWidget::cellDoubleClicked, this, [this] { EditButtonClick(); });
    connect(schedulerenabled, &QCheckBox::clicked, this, &TSchedulerForm::schedulerenabledClick);

    // One editor, parented to this window, serves both Add and Edit; each showFor refills its
    // fields.
    editor_ = new TAddSchedule(*this);
    // The engine's scheduler may outlive this window or end before it (the
    // shutdown frees it first): the window follows it only while both live.
    QPointer<TSchedulerForm> self(this);
    scheduler_.onChanged = [self] {
        if (!self) return;
        self->showlist();
        self->syncCheckBox();
    };
    // Filled once now so the window is right before the first change.
    showlist();
    syncCheckBox();
}

TSchedulerForm::~TSchedulerForm() = default;

void TSchedulerForm::syncCheckBox() {
    // Blocked so setting the box from the service's state emits none of its signals.
    QSignalBlocker block(schedulerenabled);
    schedulerenabled->setChecked(scheduler_.enabled());
}

void TSchedulerForm::showlist() {
    // The selection is kept by index: after a deletion above it, the same index points at the
    // entry that moved up, and an index past the new end (row 3 when 2 rows are left) is not
    // restored.
    const int keep = selectedRow();
    // setItem deletes the item it replaces, so refilling every cell on each redraw does not pile
    // up items.
    ListView1->setRowCount(scheduler_.getcount());
    for (int i = 0; i < scheduler_.getcount(); ++i) {
        const TSchedule s = scheduler_.getschedule(i);
        // A negative index, or one of kMaxChannels or more, gets a generic name numbered from 1; a
        // valid index shows the configured name whether or not that channel is still in use.
        const QString name = s.channel >= 0 && s.channel < kMaxChannels
                                 ? QString::fromStdString(cfg.channels[static_cast<size_t>(s.channel)].name)
                                 : QString("Channel %1").arg(s.channel + 1);
        ListView1->setItem(i, 0, new QTableWidgetItem(name));
        ListView1->setItem(i, 1, new QTableWidgetItem(QString::fromStdString(formatTimeOfDay(s.start))));
        ListView1->setItem(i, 2, new QTableWidgetItem(QString::fromStdString(formatTimeOfDay(s.stop))));
    }
    if (keep >= 0 && keep < ListView1->rowCount()) ListView1->selectRow(keep);
}

int TSchedulerForm::selectedRow() const {
    const auto rows = ListView1->selectionModel()->selectedRows();
    // Single selection leaves at most one row; -1 means nothing is selected.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TSchedulerForm::schedulerenabledClick() { scheduler_.setEnabled(schedulerenabled->isChecked()); }

void TSchedulerForm::AddButtonClick() { editor_->showFor(false, -1); }

void TSchedulerForm::EditButtonClick() {
    const int row = selectedRow();
    if (row >= 0) editor_->showFor(true, row);
}

void TSchedulerForm::DeleteButtonClick() {
    const int row = selectedRow();
    if (row < 0) return;
    // Cleared first so the redraw that follows the deletion does not select the same index, which
    // would now hold the next entry.
    ListView1->clearSelection();
    scheduler_.delschedule(row);
}

void TSchedulerForm::delchannel(int n) { scheduler_.delchannel(n); }

void TSchedulerForm::OkButtonClick() {
    try {
        // A failed save is reported, but the window still closes and the settings in memory stay
        // as they are.
        saveconfig(cfg);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Could not save settings", QString::fromStdString(e.what()));
    }
    close();
}

}  // namespace kord
