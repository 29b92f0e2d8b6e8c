#include "ui/access/protection.h"

#include <QLineEdit>
#include <QMessageBox>
#include <memory>

#include "config/config.h"
#include "config/password.h"
#include "ui/access/passform.h"

namespace kord {

const char* const kWrongPassword = "Wrong password: the action was not carried out.";

bool passwordSet() { return !cfg.password.empty(); }

bool askPassword() {
    std::unique_ptr<Tpassform> own;
    Tpassform* form = passform();
    if (!form) {
        own = std::make_unique<Tpassform>();
        form = own.get();
    }
    // Only "&Ok" with the right text grants: a prompt dismissed with
    // "&Cancel" (or closed) is a refusal, whatever was typed into it.
    const bool confirmed = form->exec() == QDialog::Accepted;
    const std::string typed = form->Edit1->text().toStdString();
    form->Edit1->clear();
    if (!confirmed) return false;  // the user changed their mind: nothing to say
    if (checkPassword(cfg.password, typed)) return true;
    // Refused: say why, so a slip of the key is not taken for a program that
    // does nothing.
    QMessageBox::warning(form->parentWidget(), "Password", kWrongPassword);
    return false;
}

bool passwordGranted(bool groupOn) {
    if (!passwordSet() || !groupOn) return true;
    return askPassword();
}

}  // namespace kord
