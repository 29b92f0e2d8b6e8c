/*
 * Turns alarm events into a panel's red band. alarmPanelText shortens an event to what fits, and
 * AlarmBand keeps the active alarms oldest first, at most one per kind, showing the newest one's
 * text. Both take and place end in refresh, which rebuilds the tool tip, elides the text to the
 * room and pins the label against the right edge. The band stays hidden while no alarm is active
 * or the room is zero.
 */
#include "ui/display/alarmband.h"

#include <QFontMetrics>
#include <algorithm>

namespace kord {

const QColor kAlarmColour(204, 0, 0);

QString alarmPanelText(const AlarmEvent& e, int silenceSeconds) {
    switch (e.kind) {
        case AlarmKind::Silence:
            // A non-positive silenceSeconds drops the duration and gives plain "Silence".
            return silenceSeconds > 0 ? QString("Silence for %1 s").arg(silenceSeconds) : QString("Silence");
        case AlarmKind::Clipping:
            return "Clipping";
        case AlarmKind::NotWriting: {
            // The event's text leads up to the cause ("...: Permission
            // denied"); the cause is what fits and what matters. The tool
            // tip keeps the whole text.
            QString text = QString::fromStdString(e.text).trimmed();
            while (text.endsWith(':')) text = text.chopped(1).trimmed();
            // Example: "Writing a.wav: open: Permission denied" keeps "Permission denied"; text
            // with no ": " is kept whole, and empty text gives plain "Not writing".
            const qsizetype colon = text.lastIndexOf(": ");
            const QString reason = colon < 0 ? text : text.mid(colon + 2).trimmed();
            return reason.isEmpty() ? QString("Not writing") : "Not writing: " + reason;
        }
        case AlarmKind::CardUnavailable:
            return "Card unavailable";
        case AlarmKind::DiskSpace:
            return "Low disk space";
        case AlarmKind::ConversionFailed:
            return "Conversion failed";
    }
    // Reached only for a kind outside the cases above; its own name is shown then.
    return QString::fromLatin1(alarmKindName(e.kind));
}

AlarmBand::AlarmBand(QWidget* panel) : QLabel(panel) {
    setObjectName("alarmBand");
    setVisible(false);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kAlarmColour);
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    QFont f = font();
    f.setBold(true);
    setFont(f);
    setAlignment(Qt::AlignCenter);
}

void AlarmBand::take(const AlarmEvent& e, const QString& text) {
    // Dropping the entry of the same kind first keeps one entry per kind, so a re-raised alarm
    // moves to the back, as the newest, with its new text.
    entries_.erase(
        std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.kind == e.kind; }),
        entries_.end());
    if (e.raised) {
        const QString detail = QString::fromStdString(e.text);
        // An event with no text of its own uses the short text as its tool tip detail.
        entries_.push_back({e.kind, text, detail.isEmpty() ? text : detail});
    }
    refresh();
}

QString AlarmBand::newest() const { return entries_.empty() ? QString() : entries_.back().text; }

void AlarmBand::place(int left, int right, int height) {
    left_ = left;
    right_ = right;
    height_ = height;
    refresh();
}

void AlarmBand::refresh() {
    if (entries_.empty()) {
        setVisible(false);
        setToolTip({});
        return;
    }
    // Newest first, as the band shows them.
    QString tip;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (!tip.isEmpty()) tip += '\n';
        tip += QString("Alarm: %1: %2").arg(QString::fromLatin1(alarmKindName(it->kind)), it->detail);
    }
    setToolTip(tip);
    const int pad = 4;
    // Zero when right is not past left, as before place is first called.
    const int room = std::max(0, right_ - left_);
    const QFontMetrics fm(font());
    // The text is elided to the room less 4 pixels of padding on each side, and the band then
    // takes only what that text needs: with 200 pixels of room and text 60 wide, the band is 68
    // wide at x = right - 68.
    const QString text = fm.elidedText(entries_.back().text, Qt::ElideRight, std::max(0, room - 2 * pad));
    const int w = std::min(room, fm.horizontalAdvance(text) + 2 * pad);
    setText(text);
    // Against the right edge: the caption keeps its place on the left.
    setGeometry(right_ - w, 0, w, height_);
    setVisible(w > 0);
}

}  // namespace kord
