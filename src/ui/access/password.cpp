/*
 * Shows and stores the password protection settings: a masked edit plus three check boxes, each
 * tied to one protect flag of the global cfg. The constructor builds the controls and fills them
 * from cfg. Ok copies them back, hashing a newly typed password, saves, and closes the dialog
 * whether or not the save worked. Cancel only rejects and leaves cfg alone.
 */
#include "ui/access/password.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "config/config.h"
#include "config/password.h"

namespace kord {

namespace {
// Stands in the edit for a stored password; never compared or stored.
const QString kPlaceholder(8, QChar('*'));
}  // namespace

Tpassword::Tpassword(QWidget* parent) : QDialog(parent) {
    setObjectName("password");
    setWindowTitle("Password Settings");

    auto* heading = new QLabel("Set password protection for program\noptions and recording browser", this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    auto* passLabel = new QLabel("Password:", this);
    pass = new QLineEdit(this);
    pass->setObjectName("pass");
    pass->setEchoMode(QLineEdit::Password);
    pass->setStyleSheet("lineedit-password-character: 42");
    passLabel->setBuddy(pass);

    auto* group = new QGroupBox("  Required for:  ", this);
    sett = new QCheckBox("Settings", group);
    logs = new QCheckBox("Recordings and Logs Browser", group);
    exi = new QCheckBox("Exit or Stop", group);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(sett);
    groupLayout->addWidget(logs);
    groupLayout->addWidget(exi);

    auto* buttons = new QDialogButtonBox(this);
    OkButton = buttons->addButton("&Ok", QDialogButtonBox::AcceptRole);
    CancelButton = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
    OkButton->setDefault(true);
    // Ok goes to OkButtonClick rather than to the box's accepted signal; OkButtonClick calls
    // accept itself, so closing always comes after the store and save.
    connect(OkButton, &QPushButton::clicked, this, &Tpassword::OkButtonClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QGridLayout;
    form->addWidget(passLabel, 0, 0);
    form->addWidget(pass, 0, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addWidget(group);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    fillFromConfig();
}

void Tpassword::fillFromConfig() {
    // Empty when no password is stored, else the placeholder; with the modified flag false the
    // field counts as untouched, and that flag is what OkButtonClick checks.
    pass->setText(cfg.password.empty() ? QString() : kPlaceholder);
    pass->setModified(false);
    sett->setChecked(cfg.protectsettings);
    logs->setChecked(cfg.protectbrowser);
    exi->setChecked(cfg.protectexit);
}

void Tpassword::OkButtonClick() {
    try {
        // Only text the user typed changes the password, so the placeholder is never hashed. With
        // a password stored and the field left at its stars, Ok keeps the old hash. With the field
        // emptied, Ok stores an empty string, and passwordSet then returns false.
        if (pass->isModified()) {
            const std::string typed = pass->text().toStdString();
            cfg.password = typed.empty() ? std::string() : hashPassword(typed);
            // The field now stands for the stored password again.
            pass->setText(cfg.password.empty() ? QString() : kPlaceholder);
            pass->setModified(false);
        }
        cfg.protectsettings = sett->isChecked();
        cfg.protectexit = exi->isChecked();
        cfg.protectbrowser = logs->isChecked();
        // If hashing or saving throws, the error is shown in a box, but the values already copied
        // into cfg stay in memory and accept still closes the dialog.
        saveconfig(cfg);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Could not save settings", QString::fromStdString(e.what()));
    }
    accept();
}

}  // namespace kord
