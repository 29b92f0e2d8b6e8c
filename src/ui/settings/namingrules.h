#pragma once
// The naming rules dialog ("Auto-Name Template"): the mask recordings are
// named by, edited on one line beside the list of its variables, tried out
// with "Test" and checked before it is stored. Shown without blocking from
// the settings dialog's "Change Format..." button.
//
// Threads: main thread only.
#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kord {

class Tnamingrules : public QDialog {
    Q_OBJECT
public:
    explicit Tnamingrules(QWidget* parent = nullptr);

    // Stores an accepted mask (the settings dialog collects it with its
    // other changes and shows it).
    std::function<void(const std::string&)> onStore;
    // The mask shown when the dialog opens; unset, the configured one.
    std::function<std::string()> currentMask;

    // The edit takes the current mask.
    void FormShow();
    // "For example: " and the edited mask expanded for "Channel1" now, ".mp3".
    void TestButtonClick();
    // Refuses a mask with an illegal character or without "%name%" (the
    // dialog stays open); otherwise stores it and closes.
    void OkButtonClick();

    QLineEdit* dexpression;
    QLabel* Label4;
    QPushButton* TestButton;
    QPushButton* OkButton;
    QPushButton* CancelButton;

protected:
    void showEvent(QShowEvent* e) override;
};

}  // namespace kord
