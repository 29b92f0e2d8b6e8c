/*
 * Shows TKORD records as a seven-column table for the browser, with status colours, a drawn icon
 * in the first column, and dragging of ready recordings as file URLs. reset() replaces the record
 * list whole. rowChanged() repaints one row after its record changed in place, and refresh() makes
 * views re-read every row without changing the list. Both whether a row can be dragged and whether
 * it joins a drag rest on isReady.
 */
#include "ui/browser/recordmodel.h"

#include <QColor>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QUrl>

#include "browser/sorting.h"

namespace kord {

namespace {

// Indexed by column number, so the order must match the cases in data().
const char* const kHeaders[] = {"Channel", "Date", "Time", "Duration", "Format", "Status", "Protected"};

// The row's picture: a small sound wave on a sheet.
QIcon recordingIcon() {
    // Drawn once on first use and shared by every row.
    static const QIcon icon = [] {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(90, 90, 90));
        p.setBrush(QColor(250, 250, 250));
        p.drawRect(2, 1, 11, 14);
        p.setPen(QPen(QColor(20, 90, 200), 1.4));
        // Eight y values give seven joined segments, forming the wave inside the sheet.
        const int ys[] = {8, 5, 11, 3, 13, 6, 9, 8};
        for (int i = 0; i + 1 < 8; ++i)
            p.drawLine(QPointF(3.5 + i * 1.3, ys[i]), QPointF(3.5 + (i + 1) * 1.3, ys[i + 1]));
        return QIcon(pm);
    }();
    return icon;
}

}  // namespace

RecordModel::RecordModel(QObject* parent) : QAbstractTableModel(parent) {}

int RecordModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int RecordModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

const TKORD* RecordModel::at(int row) const {
    // Out-of-range rows give nullptr; data(), flags() and mimeData() check for it.
    return row >= 0 && row < static_cast<int>(records_.size()) ? &records_[static_cast<size_t>(row)]
                                                               : nullptr;
}

QVariant RecordModel::data(const QModelIndex& index, int role) const {
    const TKORD* r = at(index.row());
    if (!r) return {};
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case 0:
                    return QString::fromStdString(r->channel);
                case 1:
                    return QString::fromStdString(formatDate(r->started));
                case 2:
                    return QString::fromStdString(formatTime(r->started));
                case 3:
                    return QString::fromStdString(formatSpan(r->duration));
                case 4:
                    return QString(formatName(r->format));
                case 5:
                    return QString::fromStdString(statusText(*r));
                case 6:
                    return r->isProtected ? QString("Protected") : QString();
            }
            return {};
        case Qt::DecorationRole:
            return index.column() == 0 ? QVariant(recordingIcon()) : QVariant();
        case Qt::BackgroundRole:
            // Only these three statuses get a background; any other keeps the view's default.
            switch (r->status) {
                case kStatusRecording:
                    return QColor(Qt::yellow);
                case kStatusFinished:
                    return QColor(Qt::green);
                case kStatusFailed:
                    return QColor(Qt::red);
            }
            return {};
        case Qt::ForegroundRole:
            // The state colours are light or strong: black text reads on all.
            return r->status == kStatusFinal ? QVariant() : QVariant(QColor(Qt::black));
        case Qt::ToolTipRole:
            // A recorded problem is shown ahead of the audio path.
            if (!r->problem.empty()) return QString::fromStdString(r->problem + ": " + r->audiopath);
            return QString::fromStdString(r->audiopath);
    }
    return {};
}

QVariant RecordModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return kHeaders[section];
    return QAbstractTableModel::headerData(section, o, role);
}

Qt::ItemFlags RecordModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only rows that isReady accepts can start a drag.
    if (const TKORD* r = at(index.row()); r && isReady(*r)) f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList RecordModel::mimeTypes() const { return {"text/uri-list"}; }

// Only finished recordings whose audio is there leave as files.
QMimeData* RecordModel::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    QList<int> seen;
    for (const QModelIndex& i : indexes) {
        // A selected row arrives once per column, so rows already handled are skipped and each
        // file is listed once.
        if (seen.contains(i.row())) continue;
        seen << i.row();
        if (const TKORD* r = at(i.row()); r && isReady(*r))
            urls << QUrl::fromLocalFile(QString::fromStdString(r->audiopath));
    }
    // When no row is ready, no data is returned.
    if (urls.isEmpty()) return nullptr;
    auto* m = new QMimeData;
    m->setUrls(urls);
    return m;
}

void RecordModel::reset(std::vector<TKORD> rows) {
    beginResetModel();
    records_ = std::move(rows);
    endResetModel();
}

void RecordModel::rowChanged(int row) {
    // Covers every column of the row; rows out of range are ignored.
    if (at(row)) emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void RecordModel::refresh() {
    // A reset with the same records makes attached views fetch every row and header again.
    beginResetModel();
    endResetModel();
}

}  // namespace kord
