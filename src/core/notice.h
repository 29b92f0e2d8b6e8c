#pragma once
// Notices: what the engine would show in a message box. The windowed program
// installs a sink that shows a real message box; without one (headless) the
// notice is written to the event log and to stderr.
#include <functional>
#include <string>

namespace kord {

enum class NoticeKind { Information, Warning, Error };

struct Notice {
    std::string caption;
    std::string text;
    NoticeKind kind = NoticeKind::Information;
};

// Main thread. Shows the notice through the current sink.
void showNotice(const Notice& n);
// Installs the sink (empty function: back to the headless default).
void setNoticeSink(std::function<void(const Notice&)> sink);
bool hasNoticeSink();

}  // namespace kord
