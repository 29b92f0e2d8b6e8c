#pragma once
// The status log list at the bottom of the main window (`LogMemo`): the lines
// of the program run the status log keeps (the newest 100,000), in arrival order, white on dark blue, the
// newest line scrolled into view as it arrives. It shows the run's status log (which keeps the lines for the
// daily file) rather than a copy of it.
//
// Threads: main thread only.
#include <QAbstractListModel>
#include <QFontMetrics>
#include <QListView>
#include <optional>

namespace kord {

// The run's status log as a list model; follows appends while it exists.
class StatusLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit StatusLogModel(QObject* parent = nullptr);
    ~StatusLogModel() override;

    // Every row is as wide as the widest line in `metrics`, so the list
    // scrolls sideways to whole lines instead of cutting them off.
    void setMetrics(const QFontMetrics& metrics);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void lineAppended();

private:
    void appended(size_t index);
    void measure(int from, int to);
    int rows_ = 0;
    int widest_ = 0;
    std::optional<QFontMetrics> metrics_;
    int removing_ = 0;
};

class StatusLogView : public QListView {
    Q_OBJECT
public:
    static constexpr int kItemHeight = 13;
    explicit StatusLogView(QWidget* parent = nullptr);
};

}  // namespace kord
