// The main window's part in alarms: the channel's panel shows an alarm of its
// channel; every alarm raised or cleared becomes a notification from the
// notification area, whose icon stays there (marked) while any is active, so
// an alarm is seen on a desktop where the window is hidden or covered.
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <algorithm>

#include "ui/core/icons.h"
#include "ui/core/mainform.h"
#include "ui/display/tdisplay.h"

namespace kord {

namespace {
constexpr int kRaisedMs = 15000;
constexpr int kClearedMs = 5000;
// The notification area's tool tip names this many alarms, then how many more.
constexpr size_t kTipAlarms = 5;

QString kindOn(const AlarmEvent& e) {
    return QString("%1 on %2")
        .arg(QString::fromLatin1(alarmKindName(e.kind)), QString::fromStdString(e.subject));
}
}  // namespace

void TMainForm::alarm(const AlarmEvent& e, int channel) {
    if (closed_) return;
    if (channel >= 0 && channel < static_cast<int>(displaylist_.size()))
        displaylist_[static_cast<size_t>(channel)]->alarm(e);

    // Each alarm is raised once and cleared once; one raised again before its
    // clear replaces the one shown.
    auto same = [&](const AlarmEvent& a) { return a.kind == e.kind && a.subject == e.subject; };
    alarms_.erase(std::remove_if(alarms_.begin(), alarms_.end(), same), alarms_.end());
    if (e.raised) alarms_.push_back(e);

    if (!trayAvailable()) return;
    updateTrayForAlarms();
    if (e.raised)
        trayMessage("Alarm: " + kindOn(e), QString::fromStdString(e.text), true);
    else
        trayMessage("Alarm cleared", QString("%1 after %2 s").arg(kindOn(e)).arg(e.seconds), false);
}

void TMainForm::updateTrayForAlarms() {
    if (alarms_.empty()) {
        TrayIcon1->setIcon(icons::program());
        TrayIcon1->setToolTip(QCoreApplication::applicationName());
        // The icon stays only while the window is minimised into it.
        if (isVisible()) TrayIcon1->hide();
        return;
    }
    TrayIcon1->setIcon(icons::programAlarm());
    QString tip = QCoreApplication::applicationName();
    for (size_t i = 0; i < alarms_.size() && i < kTipAlarms; ++i) {
        const AlarmEvent& a = alarms_[alarms_.size() - 1 - i];  // the newest first
        tip += "\nAlarm: " + kindOn(a);
    }
    if (alarms_.size() > kTipAlarms) tip += QString("\n%1 more").arg(alarms_.size() - kTipAlarms);
    TrayIcon1->setToolTip(tip);
    TrayIcon1->show();
}

void TMainForm::trayMessage(const QString& title, const QString& text, bool raised) {
    TrayIcon1->showMessage(title, text, raised ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                           raised ? kRaisedMs : kClearedMs);
}

}  // namespace kord
