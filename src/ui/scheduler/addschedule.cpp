/*
 * Edits one schedule entry in a non-modal dialog. FormShow fills it from the scheduler window's
 * channels in use and, when editing, from the chosen row; OkButtonClick writes the channel index
 * and the start and stop times, stored as fractions of a day, back to the scheduler and asks the
 * window to redraw its list. toQTime and fromQTime carry times between the time editors and that
 * form.
 */
#include "ui/scheduler/addschedule.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "config/config.h"
#include "platform/clock.h"
#include "scheduler/service.h"
#include "scheduler/timeofday.h"
#include "ui/scheduler/schedulerform.h"

namespace kord {

namespace {

// Rounds a day fraction to the nearest second and wraps past midnight: 0.5 gives 43200 s,
// 12:00:00; 1.0 gives 86400 % 86400 = 0, 00:00:00.
QTime toQTime(double tod) {
    const int s = static_cast<int>(std::lround(tod * 86400)) % 86400;
    return QTime(s / 3600, s / 60 % 60, s % 60);
}

double fromQTime(const QTime& t) { return timeOfDay(t.hour(), t.minute(), t.second()); }

}  // namespace

TAddSchedule::TAddSchedule(TSchedulerForm& owner) : QDialog(&owner), owner_(owner) {
    setObjectName("TAddSchedule");
    setWindowTitle("Add/Edit Schedule");
    setFixedSize(337, 180);
    channelBox = new QComboBox(this);
    TStart = new QTimeEdit(this);
    TStop = new QTimeEdit(this);
    for (QTimeEdit* t : {TStart, TStop}) t->setDisplayFormat("HH:mm:ss");
    OkButton = new QPushButton("Ok", this);
    CancelButton = new QPushButton("Cancel", this);
    OkButton->setDefault(true);

    auto* form = new QFormLayout;
    form->addRow("Channel:", channelBox);
    form->addRow("Start time:", TStart);
    form->addRow("Stop time:", TStop);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(OkButton, &QPushButton::clicked, this, &TAddSchedule::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TAddSchedule::showFor(bool edit, int row) {
    editmode = edit;
    row_ = edit ? row : -1;
    FormShow();
    show();
    raise();
    activateWindow();
}

void TAddSchedule::FormShow() {
    channelBox->clear();
    const int count = owner_.channelsInUse();
    for (int i = 0; i < count && i < kMaxChannels; ++i)
        channelBox->addItem(QString::fromStdString(cfg.channels[static_cast<size_t>(i)].name));
    channelBox->setCurrentIndex(count > 0 ? 0 : -1);
    const double nowTod = timeOfDay(now());
    TStart->setTime(toQTime(nowTod));
    // The default stop is an hour after now; at 23:30 the sum passes 1.0 and toQTime wraps it to
    // 00:30:00.
    TStop->setTime(toQTime(nowTod + 1.0 / 24));
    // A row that no longer exists leaves the new-schedule defaults in place.
    if (editmode && row_ >= 0 && row_ < owner_.scheduler().getcount()) {
        const TSchedule s = owner_.scheduler().getschedule(row_);
        // A channel beyond those in use shows no selection, which disables Ok below.
        channelBox->setCurrentIndex(s.channel < count ? s.channel : -1);
        TStart->setTime(toQTime(s.start));
        TStop->setTime(toQTime(s.stop));
    }
    // Without a channel in use there is nothing to schedule.
    OkButton->setEnabled(channelBox->currentIndex() >= 0);
}

void TAddSchedule::OkButtonClick() {
    const int ch = channelBox->currentIndex();
    if (ch < 0) return;  // no channel: refused, the editor stays open
    const double start = fromQTime(TStart->time()), stop = fromQTime(TStop->time());
    if (editmode) {
        // The row is checked again because the list can change while the editor is open; if the
        // row is gone the edit is dropped, but the list is redrawn and the dialog still closes.
        if (row_ >= 0 && row_ < owner_.scheduler().getcount())
            owner_.scheduler().editschedule(row_, ch, start, stop);
    } else {
        owner_.scheduler().addschedule(ch, start, stop);
    }
    owner_.showlist();
    accept();
}

}  // namespace kord
