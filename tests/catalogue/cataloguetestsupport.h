#pragma once
// What the catalogue's tests share: changes as a recorder makes them, and
// the lines the catalogue logged.
#include <string>
#include <vector>

#include "catalogue/change.h"
#include "core/eventlog.h"
#include "platform/postqueue.h"
#include "testsupport.h"

namespace kord::test {

inline Change startedChange(const std::string& key, const std::string& channel, int64_t startedMs,
                            const std::string& path) {
    Change c;
    c.kind = ChangeKind::Started;
    c.recording = key;
    c.channel = channel;
    c.card = "Card A";
    c.input = 3;
    c.startedMs = startedMs;
    c.sampleRate = 48000;
    c.format = formatOfPath(path);
    c.path = path;
    return c;
}

inline Change finishedChange(Change c, int64_t frames) {
    c.kind = ChangeKind::Finished;
    c.frames = frames;
    return c;
}

// The text of every line logged since the last call.
inline std::vector<std::string> loggedTexts() {
    std::vector<std::string> out;
    for (const Message& m : drainMainQueue())
        if (m.id == MessageId::Logging) out.push_back(m.text);
    return out;
}

inline int countContaining(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) ++n;
    return n;
}

}  // namespace kord::test
