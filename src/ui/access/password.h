#pragma once
// The password settings dialog: the password and the three groups it guards
// (settings, the recordings and log browsers, exit and stopping a channel).
// Created once at program start (after the settings are loaded) and filled
// from them then; "&Ok" stores and saves at once, "&Cancel" closes and keeps
// what was typed in the controls until the next change.
//
// Only a hash of the password is stored, so the edit cannot show the stored
// password: while one is set the edit holds a placeholder, and the password
// changes only when the user edits the field (emptying it removes all
// protection, whatever the check boxes say).
//
// Threads: main thread only.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kord {

class Tpassword : public QDialog {
    Q_OBJECT
public:
    explicit Tpassword(QWidget* parent = nullptr);

    // Stores the controls in `cfg` and saves the settings ("&Ok").
    void OkButtonClick();

    QLineEdit* pass;
    QCheckBox* sett;
    QCheckBox* logs;
    QCheckBox* exi;
    QPushButton* OkButton;
    QPushButton* CancelButton;

private:
    void fillFromConfig();
};

}  // namespace kord
