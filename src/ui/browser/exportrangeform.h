#pragma once
// TExportRangeForm: "Export range..." of the recordings browser. It asks for
// a channel (those the browser lists, or any name typed), the stretch's start
// and end (local time, to the second) and the file to write, whose extension
// chooses the format (.wav, .flac, .mp3, .opus); Ok refuses a stretch that
// ends before it starts, an empty or unknown file name, and stays open.
// runExportRange then writes it on a worker behind a progress window whose
// "Cancel" stops it, leaving no file, and says how it went.
//
// Threads: user-interface thread only (the export itself runs on a worker).
#include <QDialog>
#include <QStringList>

#include "export/rangeexport.h"

class QComboBox;
class QDateTimeEdit;
class QLineEdit;

namespace kord {

class TExportRangeForm : public QDialog {
    Q_OBJECT
public:
    // `channels`: offered in the list; `q`: what the fields start with.
    TExportRangeForm(QWidget* parent, const QStringList& channels, const ExportRequest& q);
    // The request as filled in (datapath and folders as given).
    ExportRequest request() const;

    QComboBox* channel;
    QDateTimeEdit* from;
    QDateTimeEdit* to;
    QLineEdit* output;

    void accept() override;

private:
    ExportRequest base_;
};

// Runs the export behind a progress window and shows its outcome in a
// message box titled `title`. Returns the outcome.
ExportOutcome runExportRange(QWidget* parent, const ExportRequest& q, const QString& title);

}  // namespace kord
