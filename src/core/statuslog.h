#pragma once
// The run's status log: the lines logged since start, in arrival order. Main
// thread only. A user interface shows it by listening to appends.
//
// Every line reaches the daily log file within a second of being logged, so
// memory keeps only the newest lines: past a limit (100,000 lines by default)
// the oldest half goes at once. A recorder that runs for months would
// otherwise hold every line it ever logged.
#include <functional>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace kord {

class StatusLog {
public:
    static constexpr size_t kDefaultMaxLines = 100000;

    // `when`: the date-time the line was logged (its daily file); without it, now.
    void append(std::string line, TDateTime when);
    void append(std::string line);
    const std::vector<std::string>& lines() const { return lines_; }
    // Lines appended since start, those no longer kept included.
    size_t total() const { return dropped_ + lines_.size(); }
    // Called after each append with the new line's index.
    void setListener(std::function<void(size_t)> f) { listener_ = std::move(f); }
    // Called with each new line before the listener: the daily log file.
    void setRecorder(std::function<void(const std::string&, TDateTime)> f) { recorder_ = std::move(f); }
    // Called before and after the oldest `count` lines are let go (indexes of
    // the rest move down by `count`).
    void setDropListener(std::function<void(size_t count)> before, std::function<void(size_t count)> after) {
        beforeDrop_ = std::move(before);
        afterDrop_ = std::move(after);
    }
    // At least 2.
    void setMaxLines(size_t n) { max_ = n < 2 ? 2 : n; }

private:
    std::vector<std::string> lines_;
    size_t dropped_ = 0;
    size_t max_ = kDefaultMaxLines;
    std::function<void(size_t)> listener_;
    std::function<void(const std::string&, TDateTime)> recorder_;
    std::function<void(size_t)> beforeDrop_, afterDrop_;
};

// The status log of this program run.
StatusLog& statusLog();

}  // namespace kord
