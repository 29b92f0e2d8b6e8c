#pragma once
// The browser's list: rows made on demand from the recordings the last scan
// kept, coloured by state, dragged out as the files of the finished ones.
//
// Threads: user-interface thread only.
#include <QAbstractTableModel>
#include <vector>

#include "browser/record.h"

namespace kord {

class RecordModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    std::vector<TKORD>& records() { return records_; }
    const std::vector<TKORD>& records() const { return records_; }
    // Tell the views that the rows changed as a whole.
    void reset(std::vector<TKORD> rows);
    void refresh();
    // Row `row` changed in place (the selection stays).
    void rowChanged(int row);
    const TKORD* at(int row) const;

private:
    std::vector<TKORD> records_;
};

}  // namespace kord
