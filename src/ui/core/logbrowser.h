#pragma once
// The log browser: lists the daily log files ("*.log" in the log folder) and
// views, deletes or prints the selected one. Created once at program start and
// shown modally by "View Logs..."; the list is read again each time it is
// shown.
//
// Threads: main thread only.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace kord {

class Tlogbrowser : public QDialog {
    Q_OBJECT
public:
    explicit Tlogbrowser(QWidget* parent = nullptr);

    // Re-reads the folder (what showing the window does).
    void FormShow();
    // Opens the selected file in the desktop's default viewer; where the
    // desktop has none, shows it in KORD's own log window and says why.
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

    // Opens a file in the desktop's viewer; false when there is none (by
    // default: no text viewer is registered, or it cannot be started).
    std::function<bool(const QString& path)> openExternally;
    // KORD's own log window, once it was needed.
    QDialog* logWindow() const { return logWindow_; }
    QPlainTextEdit* logText() const { return logText_; }
    QLabel* logNote() const { return logNote_; }

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void showInside(const QString& path, const QString& why);

    QString folder_;
    QPointer<QDialog> logWindow_;
    QPlainTextEdit* logText_ = nullptr;
    QLabel* logNote_ = nullptr;
};

}  // namespace kord
