#pragma once
// The password prompt: a modal dialog with one masked edit, "&Ok" and
// "&Cancel". Created once at program start and shown again at every protected
// place; the edit is emptied each time it is shown, so a password typed once
// never stays behind for the next passer-by.
//
// Threads: main thread only.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kord {

class Tpassform : public QDialog {
    Q_OBJECT
public:
    explicit Tpassform(QWidget* parent = nullptr);

    QLineEdit* Edit1;
    QPushButton* OkButton;
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* e) override;
};

// The prompt the program created at start-up (null before that). Protected
// places use it; a test or a program without one gets a prompt made on demand.
Tpassform* passform();
void setPassform(Tpassform* form);

}  // namespace kord
