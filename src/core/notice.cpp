/*
 * Routes notices to the one installed sink, or, without one, to standard error and the event log;
 * the sink is a function-local static, built on first use.
 */
#include "core/notice.h"

#include <cstdio>

#include "core/eventlog.h"

namespace kord {

namespace {
std::function<void(const Notice&)>& sink() {
    static std::function<void(const Notice&)> s;
    return s;
}
}  // namespace

void showNotice(const Notice& n) {
    if (sink()) {
        sink()(n);
        return;
    }
    std::string line = n.caption.empty() ? n.text : n.caption + ": " + n.text;
    std::fprintf(stderr, "kord: %s\n", line.c_str());
    logevent(line);
}

void setNoticeSink(std::function<void(const Notice&)> s) { sink() = std::move(s); }

bool hasNoticeSink() { return static_cast<bool>(sink()); }

}  // namespace kord
