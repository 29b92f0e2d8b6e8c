#pragma once
// A change of the recorder's settings that is collected first and applied as
// a whole: the settings dialog edits one of these while it is open (channels
// added, removed and changed, the sample rate, the default folder, the global
// options), and only "&Ok" applies it to the running recorder through the
// Engine's operations. Until then neither `cfg` nor any channel, card or
// worker sees a thing of it, so cancelling leaves everything as it was.
//
// Threads: main thread only (apply() runs the Engine's operations).
#include <string>
#include <vector>

#include "config/config.h"

namespace kord {

class Engine;

class SettingsChange {
public:
    // Starts from the settings as they are now.
    explicit SettingsChange(const config& current);

    // The settings as they will be once applied.
    const config& next() const { return next_; }
    // For the global options only: the channel rows, the sample rate and the
    // default folder change through the operations below.
    config& options() { return next_; }

    // Appends a row (its card's mixer line with it); -1 when all kMaxChannels
    // rows are in use (nothing added).
    int addRow(const channel& row, int mixerline);
    // Replaces row i; std::out_of_range for a row that does not exist.
    void changeRow(int i, const channel& row, int mixerline);
    // Removes row i (the rows after it move up); std::out_of_range for a row
    // that does not exist.
    void removeRow(int i);
    // The running channel row i stands for (its index when the change began),
    // or -1 for a row added by this change.
    int origin(int i) const;

    // A new sample rate (an index into ratetable): the format becomes PCM
    // mono 16-bit at that rate, the MP3 mode constant bit rate at the list's
    // highest rate, as the recorder does when it changes rate.
    // std::out_of_range for an index outside ratetable.
    void setSampleRate(int rateIndex);
    // A new default folder: the rows that used the old one follow it.
    void setDefaultFolder(const std::string& folder);

    // Applies the change to the running recorder: the default folder, the
    // channels removed, changed and added, the sample rate, AGC, then the
    // global options. A row the recorder cannot take (its card went away
    // meanwhile) is left out and the others go on; the texts of such errors
    // are returned (empty: all applied). Channels the change does not name
    // keep recording without a gap.
    std::vector<std::string> apply(Engine& engine) const;

private:
    config base_;
    config next_;
    std::vector<int> origin_;    // per row of next_
    std::vector<bool> touched_;  // per row of next_: changed by changeRow
};

// Whether two rows configure a channel alike.
bool sameRow(const channel& a, const channel& b);

}  // namespace kord
