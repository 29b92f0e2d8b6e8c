#include "core/statuslog.h"

namespace kord {

void StatusLog::append(std::string line) {
    lines_.push_back(std::move(line));
    if (recorder_) recorder_(lines_.back());
    if (listener_) listener_(lines_.size() - 1);
}

StatusLog& statusLog() {
    static StatusLog log;
    return log;
}

}  // namespace kord
