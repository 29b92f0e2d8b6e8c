#pragma once
// The scheduler window: the schedules of the program's one scheduler (owned
// by the engine), the switch that turns it on and off, and the buttons that
// add, edit and delete schedules. It is shown non-modally from the main
// window's "Scheduler" action (Ctrl+T) and is a view of the engine's
// scheduler: the list and the check box follow every change, whoever made it.
//
// Threads: main thread only.
#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <functional>

namespace kord {

class SchedulerService;
class TAddSchedule;

class TSchedulerForm : public QWidget {
    Q_OBJECT
public:
    // `channelCount` gives the number of channels in use.
    TSchedulerForm(SchedulerService& scheduler, std::function<int()> channelCount, QWidget* parent = nullptr);
    ~TSchedulerForm() override;

    // Rebuilds the list, one row per schedule in schedule order.
    void showlist();
    // The selected row, or -1.
    int selectedRow() const;
    // Channel n left the channel table.
    void delchannel(int n);

    void AddButtonClick();
    void EditButtonClick();
    void DeleteButtonClick();
    void OkButtonClick();
    void schedulerenabledClick();

    SchedulerService& scheduler() { return scheduler_; }
    int channelsInUse() const { return channelCount_ ? channelCount_() : 0; }
    TAddSchedule* editor() { return editor_; }

    QTableWidget* ListView1;
    QPushButton* AddButton;
    QPushButton* EditButton;
    QPushButton* DeleteButton;
    QPushButton* OkButton;
    QCheckBox* schedulerenabled;

private:
    // The check box takes the engine's state without counting as a click:
    // the engine has already logged the change.
    void syncCheckBox();

    SchedulerService& scheduler_;
    std::function<int()> channelCount_;
    TAddSchedule* editor_;
};

}  // namespace kord
