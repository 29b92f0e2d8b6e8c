#pragma once
// The recorder's one board of active alarms. An alarm is a kind and a
// subject (a channel's name, a card's name, a folder); it is raised once and
// cleared once, however often its check sees the same state. Both are
// logged ("Alarm: <kind> on <subject>: <text>", "Alarm cleared: <kind> on
// <subject> after <N> s") and handed to every listener (the windows, the
// alarm command, the webhook), in that order.
//
// Time comes from the process clock (platform/clock.h), so tests walk
// through hours of silence without sleeping.
//
// Threads: main thread only.
#include <functional>
#include <string>
#include <vector>

#include "alarms/alarmevent.h"
#include "platform/clock.h"

namespace kord {

class AlarmBoard {
public:
    using Listener = std::function<void(const AlarmEvent&)>;

    struct Active {
        AlarmKind kind;
        std::string subject;
        std::string text;
        int64_t since = 0;  // Unix seconds
        MonoTime raisedAt{};
    };

    void addListener(Listener l) { listeners_.push_back(std::move(l)); }
    // Raises the alarm unless it is active; true when it was raised now.
    bool raise(AlarmKind kind, const std::string& subject, const std::string& text);
    // Clears it when it is active; true when it was cleared now.
    bool clear(AlarmKind kind, const std::string& subject);
    // Clears every active alarm of `kind` whose subject `keep` does not keep.
    void clearUnless(AlarmKind kind, const std::function<bool(const std::string&)>& keep);
    bool active(AlarmKind kind, const std::string& subject) const;
    const std::vector<Active>& list() const { return active_; }

private:
    void tell(const AlarmEvent& e);

    std::vector<Active> active_;
    std::vector<Listener> listeners_;
};

}  // namespace kord
