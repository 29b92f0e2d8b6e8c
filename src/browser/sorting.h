#pragma once
// Sorting the browser's rows by a column. Natural order: channel names and
// the format and state texts alphabetically without regard to case, dates by
// day, times by time of day, durations by their time of day (a span of a day
// or more wraps), unprotected rows before protected ones. Rows equal in the column keep no particular order.
#include <vector>

#include "browser/record.h"

namespace kord {

enum class Column { Channel, Date, Time, Duration, Format, Status, Protected };
constexpr int kColumnCount = 7;

// Negative, zero or positive as a sorts before, with or after b.
int compareRecords(const TKORD& a, const TKORD& b, Column c);
void sortRecords(std::vector<TKORD>& records, Column c, bool reversed);

// The browser's sort state: one direction flag per column, all clear at
// first, and the column clicked last (Channel before any click). It lives for
// the whole run, so reopening the browser keeps the order.
struct SortState {
    bool reversed[kColumnCount] = {};
    Column last = Column::Channel;

    // A header click on `c`: sorts, remembers `c` and flips its flag. Returns
    // whether the sort just made was in natural order.
    bool click(std::vector<TKORD>& records, Column c);
    // The end of a scan: sorts by the last clicked column in the direction of
    // that click (before any click: by channel, reversed).
    void resort(std::vector<TKORD>& records) const;
};

}  // namespace kord
