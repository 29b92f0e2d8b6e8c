#pragma once
// The alarms of one channel as its panel shows them: a red band at the right
// of the panel's caption with the newest alarm's short text. The others wait
// behind it: when the newest clears, the one raised before it shows again.
// The band's tool tip has every active alarm in full.
//
// Threads: main thread only.
#include <QColor>
#include <QLabel>
#include <QString>
#include <vector>

#include "alarms/alarmevent.h"

namespace kord {

// The colour of an alarm on a panel: its band and its frame.
extern const QColor kAlarmColour;

// What a panel has room to say of a raised alarm: "Silence for 300 s",
// "Clipping", "Not writing: <reason>"... `silenceSeconds` is how long the
// silence had lasted when it was raised (the setting then in force).
QString alarmPanelText(const AlarmEvent& e, int silenceSeconds);

class AlarmBand : public QLabel {
public:
    explicit AlarmBand(QWidget* panel);

    // A raised alarm becomes the newest (one of its kind already shown moves
    // to the front with the new text); a cleared one goes. `text` is the
    // panel's short text of a raised alarm.
    void take(const AlarmEvent& e, const QString& text);
    bool active() const { return !entries_.empty(); }
    // The newest alarm's short text, "" when none is active.
    QString newest() const;
    // Fits the band between x = `left` and x = `right` on the caption's row
    // of height `height`; the text is elided to the room there is.
    void place(int left, int right, int height);

private:
    struct Entry {
        AlarmKind kind;
        QString text;    // the panel's short text
        QString detail;  // the event's own text, for the tool tip
    };
    void refresh();

    std::vector<Entry> entries_;  // oldest first
    int left_ = 0;
    int right_ = 0;
    int height_ = 0;
};

}  // namespace kord
