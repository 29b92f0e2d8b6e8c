#include "ui/access/protection.h"

#include <QLineEdit>
#include <memory>

#include "ui/access/passform.h"
#include "config/config.h"
#include "config/password.h"

namespace kord {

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
    return confirmed && checkPassword(cfg.password, typed);
}

bool passwordGranted(bool groupOn) {
    if (!passwordSet() || !groupOn) return true;
    return askPassword();
}

}  // namespace kord
