/*
 * Appends lines, handing each to the recorder before any trimming and to the listener after, with
 * the new line's index.
 */
#include "core/statuslog.h"

#include <cstddef>

#include "platform/clock.h"

namespace kord {

void StatusLog::append(std::string line) { append(std::move(line), now()); }

void StatusLog::append(std::string line, TDateTime when) {
    lines_.push_back(std::move(line));
    if (recorder_) recorder_(lines_.back(), when);
    if (lines_.size() > max_) {
        const size_t n = lines_.size() - max_ / 2;
        if (beforeDrop_) beforeDrop_(n);
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>(n));
        dropped_ += n;
        if (afterDrop_) afterDrop_(n);
    }
    if (listener_) listener_(lines_.size() - 1);
}

StatusLog& statusLog() {
    static StatusLog log;
    return log;
}

}  // namespace kord
