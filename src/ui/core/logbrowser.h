#pragma once
// The log browser: lists the daily log files ("*.log" in the log folder) and
// views, deletes or prints the selected one. Created once at program start and
// shown modally by "View Logs..."; the list is read again each time it is
// shown.
//
// Threads: main thread only.
#include <QDialog>
#include <QString>

class QPushButton;
class QTableWidget;

namespace kord {

class Tlogbrowser : public QDialog {
    Q_OBJECT
public:
    explicit Tlogbrowser(QWidget* parent = nullptr);

    // Re-reads the folder (what showing the window does).
    void FormShow();
    // Opens the selected file in the desktop's default viewer.
    void ViewButtonClick();
    // Deletes the selected file at once and selects the entry now at its
    // place, or the last one when it was the last.
    void DeleteButtonClick();
    // Prints the selected file on the default printer.
    void PrintButtonClick();

    // The folder listed: the configured log folder unless set (tests).
    void setFolder(const QString& folder) { folder_ = folder; }
    QString folder() const;
    // The selected file's full path, or empty.
    QString selectedPath() const;

    QTableWidget* files;
    QPushButton* ViewButton;
    QPushButton* DeleteButton;
    QPushButton* PrintButton;
    QPushButton* CloseButton;

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QString folder_;
};

}  // namespace kord
