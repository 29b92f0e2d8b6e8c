#pragma once
// The schedule editor: one channel of those in use and a start and a stop
// time of day. Opened by the scheduler window for a new schedule or for the
// selected one; Ok applies it to the scheduler and closes.
//
// Threads: main thread only.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QTimeEdit>

namespace kord {

class TSchedulerForm;

class TAddSchedule : public QDialog {
    Q_OBJECT
public:
    explicit TAddSchedule(TSchedulerForm& owner);

    // Shows the editor non-modally: a new schedule (editmode false) or the
    // one in row `row` of the scheduler window.
    void showFor(bool editmode, int row);
    void FormShow();
    void OkButtonClick();

    bool editmode = false;
    QComboBox* channelBox;
    QTimeEdit* TStart;
    QTimeEdit* TStop;
    QPushButton* OkButton;
    QPushButton* CancelButton;

private:
    TSchedulerForm& owner_;
    int row_ = -1;
};

}  // namespace kord
