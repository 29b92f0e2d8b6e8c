#include "platform/clock.h"

namespace kord {

namespace {
SystemClock systemClock;
std::atomic<Clock*> current{&systemClock};
}  // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

void setClock(Clock* c) { current.store(c ? c : &systemClock, std::memory_order_release); }

TDateTime now() { return toDateTime(clock().now()); }

void ManualClock::setLocal(const CalendarTime& c) { set(fromDateTime(encodeDateTime(c))); }

}  // namespace kord
