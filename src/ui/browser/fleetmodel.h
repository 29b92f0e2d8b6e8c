#pragma once
// The browser's Fleet view list: the recordings every recorder reported to
// the fleet's catalogue, one row each, sorted by any column (a second click
// on the same column reverses it), and whether a row's audio can be played
// from this machine.
//
// Threads: user-interface thread only.
#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "fleet/search.h"

namespace kord {

enum class FleetColumn { Recorder, Channel, Date, Time, Duration, Format, Status, Path };
constexpr int kFleetColumnCount = 8;

// Whether the audio of a catalogue row can be played here: its path is
// absolute and plain (no "." or ".." steps), ends as its format does, and
// names a regular file this process can read (a shared archive mounted at
// the same path, or this recorder's own folder). When not, `where` says
// where the recording lives: "on <recorder>: <path>, not reachable from
// here".
bool fleetPlayable(const FleetRecording& r, std::string& where);

class FleetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FleetModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // New rows, kept in the order chosen last (the catalogue's order, newest
    // first, before any click).
    void reset(std::vector<FleetRecording> rows);
    // A header click: sorts by `c`; returns whether ascending.
    bool sortBy(FleetColumn c);
    const std::vector<FleetRecording>& rows() const { return rows_; }
    const FleetRecording* at(int row) const;

private:
    void sortRows();

    std::vector<FleetRecording> rows_;
    bool sorted_ = false;
    FleetColumn column_ = FleetColumn::Date;
    bool ascending_ = false;
};

}  // namespace kord
