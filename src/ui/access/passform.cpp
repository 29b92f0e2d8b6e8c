/*
 * Builds the password prompt: a masked edit in a group box above an Ok/Cancel button box, where Ok
 * accepts the modal dialog and Cancel rejects it. A file-level pointer holds whichever prompt
 * setPassform registered, and passform returns it.
 */
#include "ui/access/passform.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kord {

namespace {
// Null until setPassform is called; nothing here creates or deletes the form it points to.
Tpassform* theForm = nullptr;
}

Tpassform* passform() { return theForm; }
void setPassform(Tpassform* form) { theForm = form; }

Tpassform::Tpassform(QWidget* parent) : QDialog(parent) {
    setObjectName("passform");
    setWindowTitle("Password");
    setModal(true);

    auto* group = new QGroupBox("  Please enter your password  ", this);
    Edit1 = new QLineEdit(group);
    Edit1->setObjectName("Edit1");
    Edit1->setEchoMode(QLineEdit::Password);
    // Typed characters show as "*", as on every other password field of KORD.
    Edit1->setStyleSheet("lineedit-password-character: 42");
    Edit1->setMinimumWidth(200);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(Edit1);

    auto* buttons = new QDialogButtonBox(this);
    OkButton = buttons->addButton("&Ok", QDialogButtonBox::AcceptRole);
    CancelButton = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
    OkButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    // With a fixed size constraint the dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The edit is cleared and focused before the base class shows the dialog, so a reopened prompt
// starts empty with the caret in it.
void Tpassform::showEvent(QShowEvent* e) {
    Edit1->clear();
    Edit1->setFocus();
    QDialog::showEvent(e);
}

}  // namespace kord
