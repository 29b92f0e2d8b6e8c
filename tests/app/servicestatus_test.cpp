// The service's one-line status.
#include <gtest/gtest.h>

#include "app/servicenotify.h"

using namespace kord;

// The expected lines follow one pattern. They start with "Recording A of T channel(s)", singular
// when the total is 1. Then come "; N armed, not writing" when armed exceeds writing (4 armed, 3
// writing gives 1), "; W waiting for their card" and "; K alarm(s)", each only when it is not
// zero.
TEST(ServiceStatus, TheLineSaysWhatIsWrittenArmedWaitingAndAlarmed) {
    struct Case {
        ChannelCounts n;
        int alarms;
        const char* line;
    };
    // Fills the counts field by field so each case stays on one line.
    auto counts = [](int total, int armed, int writing, int waiting) {
        ChannelCounts n;
        n.total = total;
        n.armed = armed;
        n.writing = writing;
        n.waiting = waiting;
        return n;
    };
    const Case cases[] = {
        {counts(4, 3, 3, 0), 0, "Recording 3 of 4 channels"},
        {counts(1, 0, 0, 0), 0, "Recording 0 of 1 channel"},
        {counts(4, 4, 3, 0), 1, "Recording 3 of 4 channels; 1 armed, not writing; 1 alarm"},
        {counts(5, 2, 2, 2), 3, "Recording 2 of 5 channels; 2 waiting for their card; 3 alarms"},
    };
    for (const Case& c : cases) EXPECT_EQ(serviceStatusLine(c.n, c.alarms), c.line);
}
