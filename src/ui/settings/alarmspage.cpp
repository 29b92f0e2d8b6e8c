/*
 * Builds the "Alarms" page and moves values between its widgets and an alarmsettings. fill copies
 * the settings into the widgets and then sets whether the silence level can be edited. read checks
 * the webhook before anything else and writes into the settings only when the check passes.
 * webhookProblem is also available on its own, so a URL can be checked without the page. The
 * silence-seconds box drives the enabled state of the level box, both through a signal and through
 * the explicit call in fill.
 */
#include "ui/settings/alarmspage.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace kord {

namespace {

// A spin box whose 0 reads "Off".
QSpinBox* seconds(QWidget* parent, const char* name, int max, const char* suffix) {
    // The minimum is 0 because QSpinBox shows the special value text at its minimum, so 0 reads
    // "Off".
    auto* b = new QSpinBox(parent);
    b->setObjectName(name);
    b->setRange(0, max);
    b->setSuffix(suffix);
    b->setSpecialValueText("Off");
    return b;
}

// Builds a word-wrapped explanatory line, 90 % of the label's font size, in the palette's
// placeholder colour.
QLabel* note(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

}  // namespace

QString webhookProblem(const QString& url) {
    // An empty URL means no webhook and is accepted.
    if (url.isEmpty()) return {};
    // StrictMode makes QUrl reject malformed input instead of correcting it, so isValid catches
    // it.
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != "http" && scheme != "https") || u.host().isEmpty() ||
        url.contains(QRegularExpression("\\s")))
        return "The webhook URL must be an http:// or https:// address with a host name, such as "
               "https://monitor.example/kord: \"" +
               url + "\"";
    return {};
}

AlarmsPage::AlarmsPage(QWidget* parent) : QWidget(parent) {
    setObjectName("alarms");

    auto* when = new QGroupBox("  Raise an Alarm When  ", this);
    silenceDbfs = new QSpinBox(when);
    silenceDbfs->setObjectName("silenceDbfs");
    silenceDbfs->setRange(-90, 0);
    silenceDbfs->setSuffix(" dBFS");
    silenceSeconds = seconds(when, "silenceSeconds", 86400, " s");
    clipSeconds = seconds(when, "clipSeconds", 3600, " s");
    // The seconds helper is reused here only for its 0 = "Off" behaviour; the unit is megabytes,
    // up to 10,000,000.
    diskFreeMB = seconds(when, "diskFreeMB", 10000000, " MB");
    auto* wf = new QFormLayout(when);
    wf->addRow("A recording channel's peak stays below:", silenceDbfs);
    wf->addRow("for (silence):", silenceSeconds);
    wf->addRow("Full-scale samples last (clipping):", clipSeconds);
    wf->addRow("A recording folder's free space is below:", diskFreeMB);
    wf->addRow(note(when, "Off turns an alarm off."));

    auto* tell = new QGroupBox("  Also Tell  ", this);
    command = new QLineEdit(tell);
    command->setObjectName("command");
    command->setPlaceholderText("none");
    webhook = new QLineEdit(tell);
    webhook->setObjectName("webhook");
    webhook->setPlaceholderText("none");
    auto* tf = new QFormLayout(tell);
    tf->addRow("Command:", command);
    tf->addRow(note(tell,
                    "Started without a shell (no pipes, redirections or variables) for every alarm raised or "
                    "cleared, with KORD_ALARM_KIND, KORD_ALARM_STATE, KORD_ALARM_SUBJECT and KORD_ALARM_TEXT "
                    "in its environment."));
    tf->addRow("Webhook URL:", webhook);
    tf->addRow(note(tell, "http:// or https://; gets the same as a JSON POST."));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(when);
    layout->addWidget(tell);
    layout->addStretch(1);

    // Keeps the level box's enabled state in step while the user edits the duration.
    connect(silenceSeconds, &QSpinBox::valueChanged, this, &AlarmsPage::enableSilenceLevel);
}

void AlarmsPage::fill(const alarmsettings& a) {
    silenceDbfs->setValue(a.silenceDbfs);
    silenceSeconds->setValue(a.silenceSeconds);
    clipSeconds->setValue(a.clipSeconds);
    diskFreeMB->setValue(a.diskFreeMB);
    command->setText(QString::fromStdString(a.command));
    webhook->setText(QString::fromStdString(a.webhook));
    // setValue emits valueChanged only when the value actually changes, so the explicit call
    // covers a filled value that equals the previous one.
    enableSilenceLevel();
}

bool AlarmsPage::read(alarmsettings& a, QString& problem) const {
    const QString hook = webhook->text().trimmed();
    problem = webhookProblem(hook);
    // Returns before any field of `a` is written, so a rejected page leaves the settings as they
    // were.
    if (!problem.isEmpty()) return false;
    a.silenceDbfs = silenceDbfs->value();
    a.silenceSeconds = silenceSeconds->value();
    a.clipSeconds = clipSeconds->value();
    a.diskFreeMB = diskFreeMB->value();
    a.command = command->text().trimmed().toStdString();
    a.webhook = hook.toStdString();
    return true;
}

// A duration of 0 (Off) turns the silence alarm off, so the level box is disabled.
void AlarmsPage::enableSilenceLevel() { silenceDbfs->setEnabled(silenceSeconds->value() > 0); }

}  // namespace kord
