#pragma once
// The "Alarms" page of the settings dialog: when silence, clipping and low
// disk space raise alarms (0 turns one off), and who hears of them besides the
// event log, the panels and the notification area: a command started without
// a shell and a webhook that gets a JSON POST. The page only shows and reads
// values; the dialog takes them on "&Ok" with its other changes.
//
// Threads: main thread only.
#include <QString>
#include <QWidget>

#include "config/config.h"

class QLabel;
class QLineEdit;
class QSpinBox;

namespace kord {

// Why `url` cannot be the webhook, or "" when it can: empty (no webhook), or
// an http or https address with a host and no spaces.
QString webhookProblem(const QString& url);

class AlarmsPage : public QWidget {
    Q_OBJECT
public:
    explicit AlarmsPage(QWidget* parent = nullptr);

    void fill(const alarmsettings& a);
    // The values as edited into `a` (its other fields stay); false, with
    // `problem` saying why and nothing changed, when they cannot be taken.
    bool read(alarmsettings& a, QString& problem) const;

    QSpinBox* silenceDbfs;
    QSpinBox* silenceSeconds;
    QSpinBox* clipSeconds;
    QSpinBox* diskFreeMB;
    QLineEdit* command;
    QLineEdit* webhook;

private:
    // The silence level means nothing while the silence alarm is off.
    void enableSilenceLevel();
};

}  // namespace kord
