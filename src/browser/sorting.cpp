#include "browser/sorting.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "browser/textfold.h"

namespace kord {

namespace {

int sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

double dayOf(TDateTime t) { return std::floor(t); }
double timeOf(TDateTime t) { return t - std::floor(t); }

int compareText(const std::string& a, const std::string& b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

int compareRecords(const TKORD& a, const TKORD& b, Column c) {
    switch (c) {
        case Column::Channel:
            return compareText(a.channelKey, b.channelKey);
        case Column::Date:
            return sign(dayOf(a.started) - dayOf(b.started));
        case Column::Time:
            return sign(timeOf(a.started) - timeOf(b.started));
        case Column::Duration:
            return sign(timeOf(a.duration) - timeOf(b.duration));
        case Column::Format:
            return compareText(formatName(a.format), formatName(b.format));
        case Column::Status:
            return compareText(foldCase(statusText(a)), foldCase(statusText(b)));
        case Column::Protected:
            return int(a.isProtected) - int(b.isProtected);
    }
    return 0;
}

void sortRecords(std::vector<TKORD>& records, Column c, bool reversed) {
    if (c == Column::Status) {
        // The state texts are folded once, not in every comparison.
        std::vector<std::pair<std::string, size_t>> keys;
        keys.reserve(records.size());
        for (size_t i = 0; i < records.size(); ++i) keys.emplace_back(foldCase(statusText(records[i])), i);
        std::sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
            return reversed ? y.first < x.first : x.first < y.first;
        });
        std::vector<TKORD> sorted;
        sorted.reserve(records.size());
        for (auto& k : keys) sorted.push_back(std::move(records[k.second]));
        records.swap(sorted);
        return;
    }
    std::sort(records.begin(), records.end(), [&](const TKORD& x, const TKORD& y) {
        return reversed ? compareRecords(y, x, c) < 0 : compareRecords(x, y, c) < 0;
    });
}

bool SortState::click(std::vector<TKORD>& records, Column c) {
    const int i = static_cast<int>(c);
    const bool natural = !reversed[i];
    sortRecords(records, c, !natural);
    last = c;
    reversed[i] = !reversed[i];
    return natural;
}

void SortState::resort(std::vector<TKORD>& records) const {
    // The flag of the last clicked column already points at the next click;
    // the order of the click itself is the other one. Before any click the
    // flags are clear, which makes the first scan's order reversed.
    sortRecords(records, last, !reversed[static_cast<int>(last)]);
}

}  // namespace kord
