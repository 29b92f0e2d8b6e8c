/*
 * Presents the fleet catalogue's rows as an eight-column read-only table and decides whether a
 * row's audio file can be opened locally. Rows arrive whole through reset(). sortBy() records the
 * column and direction and sortRows() applies them, and reset() reapplies them so newly loaded
 * rows keep the chosen order. data() formats each field for display, with start times shown as
 * local date and time, and colours rows whose status is "recording". fleetPlayable stands apart
 * from the model and checks a row's path and format against the file system.
 */
#include "ui/browser/fleetmodel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "browser/record.h"
#include "platform/datetime.h"

namespace kord {

namespace {

// Indexed by the FleetColumn value, so its order must match the enum.
const char* const kHeaders[] = {"Recorder", "Channel", "Date", "Time", "Duration", "Format", "Status", "Path"};

TDateTime localTime(int64_t ms) {
    // startedMs is taken as milliseconds since the system clock's epoch.
    return toDateTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
}

int compareText(const std::string& a, const std::string& b) {
    const QString qa = QString::fromStdString(a), qb = QString::fromStdString(b);
    // Case-insensitive, so "alpha" sorts before "Beta".
    return qa.compare(qb, Qt::CaseInsensitive);
}

template <typename T>
int compareValue(T a, T b) {
    // Needs only operator<, and returns -1, 0 or 1 as compareText does.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareRows(const FleetRecording& a, const FleetRecording& b, FleetColumn c) {
    switch (c) {
        case FleetColumn::Recorder:
            return compareText(a.recorder, b.recorder);
        case FleetColumn::Channel:
            return compareText(a.channel, b.channel);
        case FleetColumn::Date:
        case FleetColumn::Time:
            // Date and Time share the same start instant, so both columns order rows identically.
            return compareValue(a.startedMs, b.startedMs);
        case FleetColumn::Duration:
            return compareValue(a.seconds(), b.seconds());
        case FleetColumn::Format:
            return compareText(a.format, b.format);
        case FleetColumn::Status:
            return compareText(a.status, b.status);
        case FleetColumn::Path:
            return compareText(a.path, b.path);
    }
    return 0;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool fleetPlayable(const FleetRecording& r, std::string& where) {
    where = "on " + r.recorder + ": " + r.path + ", not reachable from here";
    // The path comes from a database other machines write: only a plain
    // absolute path to an audio file of the row's own format is opened, and
    // only for reading.
    const std::filesystem::path p(r.path);
    // A path whose normal form differs is refused: e.g. "/srv/a/../b.wav" normalises to
    // "/srv/b.wav" and so fails here.
    if (r.path.empty() || !p.is_absolute() || p.lexically_normal().string() != r.path) return false;
    for (const auto& step : p)
        if (step == "." || step == "..") return false;
    // The format must be exactly one of these four, in lower case, and the path must end in a dot
    // plus that format: format "flac" needs a path ending in ".flac".
    static const char* const kFormats[] = {"wav", "mp3", "flac", "opus"};
    if (std::find_if(std::begin(kFormats), std::end(kFormats), [&](const char* f) { return r.format == f; }) ==
            std::end(kFormats) ||
        !endsWith(r.path, "." + r.format))
        return false;
    struct stat st {};
    // stat follows a link to its target; that target must be a regular file, and access must
    // confirm this process can read it.
    if (stat(r.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(r.path.c_str(), R_OK) != 0) return false;
    where.clear();
    return true;
}

FleetModel::FleetModel(QObject* parent) : QAbstractTableModel(parent) {}

int FleetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FleetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kFleetColumnCount; }

const FleetRecording* FleetModel::at(int row) const {
    // Out-of-range rows give nullptr, which data() turns into an empty value.
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(row)] : nullptr;
}

QVariant FleetModel::data(const QModelIndex& index, int role) const {
    const FleetRecording* r = at(index.row());
    if (!r) return {};
    switch (role) {
        case Qt::DisplayRole:
            switch (static_cast<FleetColumn>(index.column())) {
                case FleetColumn::Recorder:
                    return QString::fromStdString(r->recorder);
                case FleetColumn::Channel:
                    return QString::fromStdString(r->channel);
                case FleetColumn::Date:
                    return QString::fromStdString(formatDate(localTime(r->startedMs)));
                case FleetColumn::Time:
                    return QString::fromStdString(formatTime(localTime(r->startedMs)));
                case FleetColumn::Duration:
                    // Seconds are handed to formatSpan as a fraction of a day: e.g. 3600 s becomes
                    // about 0.0417.
                    return QString::fromStdString(formatSpan(r->seconds() / 86400.0));
                case FleetColumn::Format:
                    return QString::fromStdString(r->format).toUpper();
                case FleetColumn::Status:
                    return QString::fromStdString(r->status);
                case FleetColumn::Path:
                    return QString::fromStdString(r->path);
            }
            return {};
        case Qt::BackgroundRole:
            // A yellow background with black text marks rows still recording; other rows keep the
            // view's colours.
            return r->status == "recording" ? QVariant(QColor(Qt::yellow)) : QVariant();
        case Qt::ForegroundRole:
            return r->status == "recording" ? QVariant(QColor(Qt::black)) : QVariant();
        case Qt::ToolTipRole:
            return QString::fromStdString("on " + r->recorder + ": " + r->path);
    }
    return {};
}

QVariant FleetModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kFleetColumnCount)
        return kHeaders[section];
    return QAbstractTableModel::headerData(section, o, role);
}

void FleetModel::reset(std::vector<FleetRecording> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // Before the first sortBy, rows stay in the order given.
    if (sorted_) sortRows();
    endResetModel();
}

bool FleetModel::sortBy(FleetColumn c) {
    // A click on the current column flips the direction, while any other column or the first click
    // starts ascending. E.g. clicking Channel, Channel, then Date gives ascending, descending,
    // then ascending.
    ascending_ = sorted_ && column_ == c ? !ascending_ : true;
    column_ = c;
    sorted_ = true;
    beginResetModel();
    sortRows();
    endResetModel();
    return ascending_;
}

void FleetModel::sortRows() {
    // stable_sort keeps rows that compare equal in their previous relative order, so the earlier
    // order breaks ties.
    std::stable_sort(rows_.begin(), rows_.end(), [this](const FleetRecording& a, const FleetRecording& b) {
        const int d = compareRows(a, b, column_);
        return ascending_ ? d < 0 : d > 0;
    });
}

}  // namespace kord
