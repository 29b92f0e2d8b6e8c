#pragma once
// The alarms active now, counted from the raises and clears the engine
// reports, for a run without windows (whose status line names how many).
//
// Threads: main thread.
#include <set>
#include <string>
#include <utility>

#include "engine/engine.h"

namespace kord {

class AlarmTally : public EngineView {
public:
    void alarm(const AlarmEvent& e, int /*channel*/) override {
        auto key = std::make_pair(static_cast<int>(e.kind), e.subject);
        if (e.raised)
            active_.insert(std::move(key));
        else
            active_.erase(key);
    }
    int active() const { return static_cast<int>(active_.size()); }

private:
    std::set<std::pair<int, std::string>> active_;
};

}  // namespace kord
