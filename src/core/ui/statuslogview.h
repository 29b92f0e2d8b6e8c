#pragma once
// The status log list at the bottom of the main window (`LogMemo`): the lines
// of the program run the status log keeps (the newest 100,000), in arrival order, white on dark blue, the
// newest line scrolled into view as it arrives. It shows the run's status log (which keeps the lines for the
// daily file) rather than a copy of it.
//
// Threads: main thread only.
#include <QAbstractListModel>
#include <QListView>

namespace kord {

// The run's status log as a list model; follows appends while it exists.
class StatusLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit StatusLogModel(QObject* parent = nullptr);
    ~StatusLogModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void lineAppended();

private:
    void appended(size_t index);
    int rows_ = 0;
    int removing_ = 0;
};

class StatusLogView : public QListView {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 13;
    explicit StatusLogView(QWidget* parent = nullptr);
};

}  // namespace kord
