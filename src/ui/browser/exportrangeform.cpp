/*
 * Builds the export dialog and runs the export it describes. TExportRangeForm fills its fields
 * from a starting ExportRequest and converts the chosen times between TDateTime and Qt's date-time
 * to the whole second. On Export it checks the request before closing, and request() then gives
 * the edited copy. runExportRange hands that request to exportRange on a worker thread, while the
 * user-interface thread polls shared atomics to drive a progress window and pass on Cancel. After
 * joining the worker it reports the outcome in a message box.
 */
#include "ui/browser/exportrangeform.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <thread>

#include "export/encoder.h"

namespace kord {

namespace {

// Splits the encoded time into calendar fields; any fraction of a second is not carried into the
// QTime.
QDateTime qtTime(TDateTime t) {
    const CalendarTime c = decodeDateTime(t);
    return QDateTime(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second));
}

TDateTime kordTime(const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    // The trailing 0 is the sub-second field, so times leave the form on whole seconds, as the
    // edits display them.
    return encodeDateTime({d.year(), d.month(), d.day(), h.hour(), h.minute(), h.second(), 0});
}

QDateTimeEdit* timeEdit(QWidget* parent, TDateTime t, const char* name) {
    auto* e = new QDateTimeEdit(qtTime(t), parent);
    e->setObjectName(name);
    e->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
    e->setCalendarPopup(true);
    return e;
}

}  // namespace

TExportRangeForm::TExportRangeForm(QWidget* parent, const QStringList& channels, const ExportRequest& q)
    : QDialog(parent), base_(q) {
    setObjectName("exportrangeform");
    setWindowTitle("Export Range");
    auto* form = new QFormLayout(this);
    channel = new QComboBox(this);
    channel->setObjectName("channel");
    // Editable, so a channel not in the list can be typed; currentText() is what request() reads.
    channel->setEditable(true);
    channel->addItems(channels);
    channel->setCurrentText(QString::fromStdString(q.channel));
    form->addRow("&Channel:", channel);
    from = timeEdit(this, q.from, "from");
    form->addRow("&From:", from);
    to = timeEdit(this, q.to, "to");
    form->addRow("&To:", to);
    auto* file = new QHBoxLayout;
    output = new QLineEdit(QString::fromStdString(q.output), this);
    output->setObjectName("output");
    output->setPlaceholderText(".wav, .flac, .mp3 or .opus");
    file->addWidget(output, 1);
    auto* browse = new QPushButton("&Browse...", this);
    file->addWidget(browse);
    form->addRow("&Output file:", file);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getSaveFileName(
            this, "Export To", output->text(),
            "WAV files (*.wav);;FLAC files (*.flac);;MP3 files (*.mp3);;Opus files (*.opus)");
        // An empty result means the file dialog was cancelled, and the name already typed is kept.
        if (!f.isEmpty()) output->setText(f);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText("&Export");
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TExportRangeForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

ExportRequest TExportRangeForm::request() const {
    // Starts from base_ and overwrites only the four fields on the form; the output name is
    // trimmed so surrounding spaces do not reach the format check.
    ExportRequest q = base_;
    q.channel = channel->currentText().toStdString();
    q.from = kordTime(from->dateTime());
    q.to = kordTime(to->dateTime());
    q.output = output->text().trimmed().toStdString();
    return q;
}

void TExportRangeForm::accept() {
    const ExportRequest q = request();
    QString problem;
    // The checks run in this order and only the first failure is shown. The end must be strictly
    // later, so an equal start and end is refused; a non-empty text from exportFormatProblem about
    // the file name is shown as it stands.
    if (q.channel.empty())
        problem = "Choose the channel to export.";
    else if (!(q.to > q.from))
        problem = "The end of the stretch must come after its start.";
    else if (q.output.empty())
        problem = "Choose the file to write.";
    else if (std::string why = exportFormatProblem(q.output); !why.empty())
        problem = QString::fromStdString(why);
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), problem);
        // Returning without QDialog::accept leaves the dialog open with the user's input still in
        // it.
        return;
    }
    QDialog::accept();
}

ExportOutcome runExportRange(QWidget* parent, const ExportRequest& q, const QString& title) {
    // permille, abort and done are shared between this thread and the worker; outcome is written
    // by the worker and read only after the join.
    std::atomic<int> permille{0};
    std::atomic<bool> abort{false}, done{false};
    ExportOutcome outcome;
    QProgressDialog progress(QString("Exporting %1...").arg(QString::fromStdString(q.channel)), "Cancel", 0, 1000,
                             parent);
    progress.setObjectName("exportprogress");
    progress.setWindowTitle(title);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // Without these, reaching the maximum would close or reset the window before the worker has
    // finished.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QObject::connect(&progress, &QProgressDialog::canceled, [&] {
        abort = true;
        progress.setLabelText("Cancelling...");
    });
    std::thread worker([&] {
        outcome = exportRange(
            q, [&](double f) { permille.store(static_cast<int>(std::lround(f * 1000))); }, &abort);
        done = true;
    });
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Runs every 50 ms. Once Cancel was pressed the bar is left alone, and the loop ends only
        // after the worker has set done, so the export has returned by the join below.
        if (!abort) progress.setValue(permille.load());
        if (done) loop.quit();
    });
    tick.start(50);
    progress.open();
    loop.exec();
    // The join comes before outcome is read, so the worker's write to it is complete.
    worker.join();
    progress.hide();

    const QString name = QString::fromStdString(q.output);
    // What the file holds decides what is said: a Cancel that came after
    // the file was whole does not unmake it.
    if (outcome.kind == ExportOutcome::Kind::Cancelled) {
        QMessageBox::information(parent, title, "Export cancelled: nothing was written.");
    } else if (outcome.kind == ExportOutcome::Kind::Written) {
        QString text = QString("Exported %1 into %2.").arg(QString::fromStdString(q.channel), name);
        const auto& gaps = outcome.timeline.gaps;
        if (!gaps.empty()) {
            text += "\n\nNot recorded (silence in the file):";
            // At most five gaps are listed: e.g. eight gaps give five lines followed by "and 3
            // more".
            for (size_t i = 0; i < gaps.size() && i < 5; ++i)
                text += QString("\n%1 to %2")
                            .arg(QString::fromStdString(positionText(gaps[i].from, outcome.rate)),
                                 QString::fromStdString(positionText(gaps[i].to, outcome.rate)));
            if (gaps.size() > 5) text += QString("\nand %1 more").arg(gaps.size() - 5);
        }
        QMessageBox::information(parent, title, text);
    } else {
        QMessageBox::warning(parent, title,
                             QString("Nothing was written: %1.").arg(QString::fromStdString(outcome.error)));
    }
    return outcome;
}

}  // namespace kord
