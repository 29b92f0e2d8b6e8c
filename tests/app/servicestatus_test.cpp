// The service's one-line status, and the alarms it counts.
#include <gtest/gtest.h>

#include "app/alarmtally.h"
#include "app/servicenotify.h"

using namespace kord;

TEST(ServiceStatus, TheLineSaysWhatIsWrittenArmedWaitingAndAlarmed) {
    struct Case {
        ChannelCounts n;
        int alarms;
        const char* line;
    };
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

TEST(ServiceStatus, AlarmsCountOncePerKindAndSubjectUntilCleared) {
    AlarmTally t;
    auto event = [](AlarmKind k, const char* subject, bool raised) {
        AlarmEvent e;
        e.kind = k;
        e.subject = subject;
        e.raised = raised;
        return e;
    };
    struct Step {
        AlarmEvent e;
        int active;
    };
    const Step steps[] = {
        {event(AlarmKind::Silence, "Studio", true), 1},
        {event(AlarmKind::Silence, "Studio", true), 1},  // raised twice: still one
        {event(AlarmKind::Clipping, "Studio", true), 2},
        {event(AlarmKind::Silence, "Foyer", true), 3},
        {event(AlarmKind::Silence, "Studio", false), 2},
        {event(AlarmKind::DiskSpace, "/rec", false), 2},  // never raised
    };
    for (const Step& s : steps) {
        t.alarm(s.e, -1);
        EXPECT_EQ(t.active(), s.active) << s.e.subject;
    }
}
