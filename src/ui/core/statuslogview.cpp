#include "ui/core/statuslogview.h"

#include <algorithm>

#include "core/statuslog.h"

namespace kord {

StatusLogModel::StatusLogModel(QObject* parent) : QAbstractListModel(parent) {
    rows_ = static_cast<int>(statusLog().lines().size());
    statusLog().setListener([this](size_t i) { appended(i); });
    // The oldest lines leave the status log in a block once it is long (they
    // are in the daily file): their rows go with them.
    statusLog().setDropListener(
        [this](size_t n) {
            removing_ = std::min(static_cast<int>(n), rows_);
            if (removing_ > 0) beginRemoveRows({}, 0, removing_ - 1);
        },
        [this](size_t) {
            if (removing_ <= 0) return;
            rows_ -= removing_;
            removing_ = 0;
            endRemoveRows();
        });
}

StatusLogModel::~StatusLogModel() {
    statusLog().setListener(nullptr);
    statusLog().setDropListener(nullptr, nullptr);
}

void StatusLogModel::setMetrics(const QFontMetrics& metrics) {
    metrics_ = metrics;
    widest_ = 0;
    measure(0, rows_);
}

void StatusLogModel::measure(int from, int to) {
    if (!metrics_) return;
    const int before = widest_;
    const auto& lines = statusLog().lines();
    for (int i = from; i < to && i < static_cast<int>(lines.size()); ++i)
        widest_ = std::max(
            widest_, metrics_->horizontalAdvance(QString::fromStdString(lines[static_cast<size_t>(i)])));
    if (widest_ != before) emit layoutChanged();
}

void StatusLogModel::appended(size_t index) {
    const int last = static_cast<int>(index);
    if (last < rows_) return;
    beginInsertRows({}, rows_, last);
    const int first = rows_;
    rows_ = last + 1;
    endInsertRows();
    measure(first, rows_);
    emit lineAppended();
}

int StatusLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant StatusLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_) return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(statusLog().lines()[static_cast<size_t>(index.row())]);
    if (role == Qt::SizeHintRole) return QSize(widest_ + 8, StatusLogView::kItemHeight);
    return {};
}

StatusLogView::StatusLogView(QWidget* parent) : QListView(parent) {
    setObjectName("LogMemo");
    auto* model = new StatusLogModel(this);
    setModel(model);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // Tahoma 8 where it exists, else the desktop's sans-serif face.
    QFont f("Tahoma");
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(8);
    setFont(f);
    setTextElideMode(Qt::ElideNone);
    // A line is as wide as the widest (the model's size hint), so the rows
    // still share one size; they are laid out again when the widest grows.
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { scheduleDelayedItemsLayout(); });
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    model->setMetrics(fontMetrics());
    QPalette p = palette();
    p.setColor(QPalette::Base, QColor(28, 61, 125));
    p.setColor(QPalette::Text, Qt::white);
    setPalette(p);
    connect(model, &StatusLogModel::lineAppended, this, &QListView::scrollToBottom);
    scrollToBottom();
}

}  // namespace kord
