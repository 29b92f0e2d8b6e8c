/*
 * Collects edits on a copy of the settings and replays them on the Engine in one pass. next_ holds
 * the edited rows, and origin_ and touched_ run parallel to them: each row records the running
 * channel index it came from (-1 when added) and whether addRow or changeRow wrote it. Every row
 * operation keeps the three aligned. apply uses them to remove channels that no row came from,
 * then adds or changes rows in order, then sends the rate, AGC and options.
 */
#include "engine/settingschange.h"

#include <algorithm>
#include <stdexcept>

#include "engine/engine.h"

namespace kord {

// Compares field by field over the listed channel settings; apply uses it to leave a touched row
// alone when it ends up equal to the running one.
bool sameRow(const channel& a, const channel& b) {
    return a.card == b.card && a.chnum == b.chnum && a.name == b.name && a.volume == b.volume &&
           a.folder == b.folder && a.mode == b.mode && a.voxlevel == b.voxlevel && a.voxtime == b.voxtime &&
           a.deltime == b.deltime && a.preroll == b.preroll && a.stereo == b.stereo;
}

namespace {

// Clamps chcount into 0..kMaxChannels, so a negative or oversized count never indexes past the
// channels array.
int rows(const config& c) { return std::clamp(c.chcount, 0, kMaxChannels); }

void checkRow(const config& c, int i) {
    if (i < 0 || i >= rows(c)) throw std::out_of_range("No channel " + std::to_string(i));
}

// The mixer line is kept per card, not per row: rows on one card share it and the last one set
// wins. A card outside 0..kMaxCards-1 is ignored, and lineOf gives 0 for it.
void setLine(config& c, const channel& row, int mixerline) {
    if (row.card >= 0 && row.card < kMaxCards) c.mixerline[static_cast<size_t>(row.card)] = mixerline;
}

int lineOf(const config& c, const channel& row) {
    return row.card >= 0 && row.card < kMaxCards ? c.mixerline[static_cast<size_t>(row.card)] : 0;
}

}  // namespace

// Every existing row starts as its own origin (row i came from channel i) and as untouched.
SettingsChange::SettingsChange(const config& current) : base_(current), next_(current) {
    next_.chcount = rows(current);
    for (int i = 0; i < next_.chcount; ++i) origin_.push_back(i);
    touched_.assign(origin_.size(), false);
}

// The new row goes into the first free slot: with chcount 3 it lands at index 3, and 3 is
// returned.
int SettingsChange::addRow(const channel& row, int mixerline) {
    const int n = rows(next_);
    if (n >= kMaxChannels) return -1;
    next_.channels[static_cast<size_t>(n)] = row;
    setLine(next_, row, mixerline);
    next_.chcount = n + 1;
    origin_.push_back(-1);
    touched_.push_back(true);
    return n;
}

void SettingsChange::changeRow(int i, const channel& row, int mixerline) {
    checkRow(next_, i);
    next_.channels[static_cast<size_t>(i)] = row;
    setLine(next_, row, mixerline);
    touched_[static_cast<size_t>(i)] = true;
}

void SettingsChange::removeRow(int i) {
    checkRow(next_, i);
    // Shifts the later rows down one and blanks the freed last slot; origin_ and touched_ lose the
    // same entry so they stay parallel to the rows.
    for (int j = i; j + 1 < next_.chcount; ++j)
        next_.channels[static_cast<size_t>(j)] = next_.channels[static_cast<size_t>(j) + 1];
    next_.chcount--;
    next_.channels[static_cast<size_t>(next_.chcount)] = channel{};
    origin_.erase(origin_.begin() + i);
    touched_.erase(touched_.begin() + i);
}

int SettingsChange::origin(int i) const {
    return i >= 0 && i < static_cast<int>(origin_.size()) ? origin_[static_cast<size_t>(i)] : -1;
}

void SettingsChange::setSampleRate(int rateIndex) {
    if (rateIndex < 0 || rateIndex >= static_cast<int>(ratetable.size()))
        throw std::out_of_range("No sample rate " + std::to_string(rateIndex));
    pcmformat(ratetable[static_cast<size_t>(rateIndex)], 1, 16, next_.format);
    // Index 0 is the highest bit rate of every rate's list.
    next_.mp3.mp3mode = 0;
    next_.mp3.bitrate = 0;
    next_.samplerate = rateIndex;
}

void SettingsChange::setDefaultFolder(const std::string& folder) {
    const std::string old = next_.outpath;
    next_.outpath = folder;
    for (int i = 0; i < rows(next_); ++i)
        if (next_.channels[static_cast<size_t>(i)].folder == old)
            next_.channels[static_cast<size_t>(i)].folder = folder;
}

std::vector<std::string> SettingsChange::apply(Engine& engine) const {
    std::vector<std::string> errors;
    // Runs one step and turns a std::exception into an error text, so the steps after it still
    // run.
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        }
    };
    // The default folder first: the channels that used the old one follow it
    // in the recorder as they already did in the rows here.
    if (next_.outpath != cfg.outpath) attempt([&] { engine.setDefaultFolder(next_.outpath); });

    // Channels removed, from the last, so the indexes of those before stay.
    std::vector<bool> kept(static_cast<size_t>(engine.channelCount()), false);
    // A running channel is kept when some row still names it as origin. With origins {0,2} out of
    // 3 channels, only channel 1 is removed.
    for (int o : origin_)
        if (o >= 0 && o < static_cast<int>(kept.size())) kept[static_cast<size_t>(o)] = true;
    for (int i = static_cast<int>(kept.size()) - 1; i >= 0; --i)
        if (!kept[static_cast<size_t>(i)]) attempt([&] { engine.removeChannel(i); });

    // The rows kept are now the first ones, in their order; the rows added
    // follow them.
    const int n = rows(next_);
    for (int j = 0; j < n; ++j) {
        const channel& row = next_.channels[static_cast<size_t>(j)];
        const int line = lineOf(next_, row);
        if (origin_[static_cast<size_t>(j)] < 0) {
            attempt([&] {
                if (engine.addChannel(row, line) < 0)
                    throw std::runtime_error("No more than " + std::to_string(kMaxChannels) +
                                             " channels: " + row.name + " was not added");
            });
            continue;
        }
        // Only rows the user changed are touched: an unchanged channel keeps
        // recording without a gap.
        if (!touched_[static_cast<size_t>(j)] || j >= engine.channelCount()) continue;
        // A touched row that equals cfg's row at the same index, with the same line for its card,
        // is not sent.
        if (sameRow(row, cfg.channels[static_cast<size_t>(j)]) && line == lineOf(cfg, row)) continue;
        attempt([&] { engine.changeChannel(j, row, line); });
    }

    if (next_.samplerate != cfg.samplerate) attempt([&] { engine.setSampleRate(next_.samplerate); });
    if (next_.agc != cfg.agc) attempt([&] { engine.setAgc(next_.agc); });
    // Last: the format chosen after a rate change is the one that holds.
    engine.setOptions(next_);
    // setOptions above is not wrapped in attempt, so an exception from it leaves apply instead of
    // joining these errors.
    return errors;
}

}  // namespace kord
