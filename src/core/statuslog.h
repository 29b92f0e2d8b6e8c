#pragma once
// The run's status log: every line logged since start, in arrival order. Main
// thread only. A user interface shows it by listening to appends.
#include <functional>
#include <string>
#include <vector>

namespace kord {

class StatusLog {
public:
    void append(std::string line);
    const std::vector<std::string>& lines() const { return lines_; }
    // Called after each append with the new line's index.
    void setListener(std::function<void(size_t)> f) { listener_ = std::move(f); }
    // Called with each new line before the listener: the daily log file.
    void setRecorder(std::function<void(const std::string&)> f) { recorder_ = std::move(f); }

private:
    std::vector<std::string> lines_;
    std::function<void(size_t)> listener_;
    std::function<void(const std::string&)> recorder_;
};

// The status log of this program run.
StatusLog& statusLog();

}  // namespace kord
