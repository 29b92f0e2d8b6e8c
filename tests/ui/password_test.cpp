// The password prompt and the password settings dialog.
#include "ui/access/password.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "config/config.h"
#include "config/password.h"
#include "testsupport.h"
#include "ui/access/passform.h"
#include "ui/access/protection.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;

namespace {

// Fixture: every test reloads the global cfg on entry and exit, so a password or protection flag
// set by one test does not carry into the next.
class PasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        loadconfig(cfg);
    }
    void TearDown() override {
        // The first test registers a prompt that is a local of its body and is destroyed before
        // TearDown runs, so the registration is cleared here.
        setPassform(nullptr);
        loadconfig(cfg);
    }
    // A member, so it exists before SetUp's loadconfig and lasts until after TearDown's.
    AppDataSandbox sandbox;
};

TEST_F(PasswordTest, PromptIsEmptiedEachTimeAndOnlyOkWithTheTextGrants) {
    Tpassform prompt;
    setPassform(&prompt);
    EXPECT_EQ(prompt.windowTitle(), "Password");
    EXPECT_EQ(prompt.Edit1->echoMode(), QLineEdit::Password);
    cfg.password = hashPassword("Secret");
    // Only the exact text "Secret" with Ok is granted: case matters ("secret" fails), an empty
    // entry fails, and Cancel refuses even with the right text.
    struct Case {
        const char* typed;
        bool ok;
        bool granted;
    } cases[] = {
        {"Secret", true, true}, {"secret", true, false}, {"", true, false}, {"Secret", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.ok ? " ok" : " cancel"));
        // A new script per case, so its shown list holds only this case's dialogs.
        DialogScript script;
        // Runs while askPassword's prompt is up: it first checks the edit was emptied, then types
        // and clicks.
        script.then([&](QDialog* d) {
            EXPECT_TRUE(prompt.Edit1->text().isEmpty());  // nothing left from the last time
            prompt.Edit1->setText(c.typed);
            (c.ok ? prompt.OkButton : prompt.CancelButton)->click();
            (void)d;
        });
        // A wrong password says so; "&Cancel" refuses without a word.
        const bool told = c.ok && !c.granted;
        // A refused Ok shows a message box next, and closeIt queues the step that dismisses it so
        // askPassword can return.
        if (told) script.closeIt();
        EXPECT_EQ(askPassword(), c.granted);
        QStringList expected{"passform"};
        if (told) expected << "QMessageBox: Password: Wrong password: the action was not carried out.";
        // The prompt appears in every case, and the message text is added only when the refusal is
        // told.
        EXPECT_EQ(script.shown, expected);
    }
    // Once more with text left in the edit: showing empties it.
    prompt.Edit1->setText("left over");
    DialogScript script;
    // The check runs when the prompt is shown, so the text set just above must already be gone by
    // then.
    script.then([&](QDialog*) {
        EXPECT_TRUE(prompt.Edit1->text().isEmpty());
        prompt.CancelButton->click();
    });
    EXPECT_FALSE(askPassword());
}

TEST_F(PasswordTest, WithoutAPromptMadeAtStartOneIsMadeOnDemand) {
    // No setPassform here, and TearDown cleared any earlier one, so passwordGranted must build its
    // own prompt.
    cfg.password = hashPassword("Secret");
    DialogScript script;
    script.typePassword("Secret");
    EXPECT_TRUE(passwordGranted(true));
    EXPECT_EQ(script.shown, QStringList({"passform"}));
}

TEST_F(PasswordTest, SettingsDialogStoresAndSavesTheHashAndTheGroups) {
    Tpassword dialog;
    EXPECT_EQ(dialog.windowTitle(), "Password Settings");
    EXPECT_TRUE(dialog.pass->text().isEmpty());
    dialog.pass->setText("Secret");
    // QLineEdit::setText clears the modified flag, so the test sets it as typing would; the
    // untouched case below relies on the flag staying off.
    dialog.pass->setModified(true);
    dialog.sett->setChecked(true);
    dialog.logs->setChecked(false);
    dialog.exi->setChecked(true);
    dialog.OkButton->click();
    // What is kept is a hash, not the text, and checkPassword matches it against "Secret".
    EXPECT_TRUE(isPasswordHash(cfg.password));
    EXPECT_TRUE(checkPassword(cfg.password, "Secret"));
    EXPECT_TRUE(cfg.protectsettings);
    EXPECT_FALSE(cfg.protectbrowser);
    EXPECT_TRUE(cfg.protectexit);
    // Reading a fresh config from disk shows that Ok also saved the values rather than only
    // updating cfg.
    config saved;
    loadconfig(saved);
    EXPECT_EQ(saved.password, cfg.password);
    EXPECT_TRUE(saved.protectsettings && saved.protectexit && !saved.protectbrowser);

    // A new dialog shows that a password is set without knowing it; Ok with
    // the field untouched keeps it.
    Tpassword again;
    // Non-empty text stands for "a password is set"; the hash alone cannot give back the real
    // password.
    EXPECT_FALSE(again.pass->text().isEmpty());
    EXPECT_TRUE(again.sett->isChecked());
    EXPECT_TRUE(again.exi->isChecked());
    // Kept to show that Ok with the field unmodified neither rehashes nor replaces the stored
    // value.
    const std::string stored = cfg.password;
    again.logs->setChecked(true);
    again.OkButton->click();
    EXPECT_EQ(cfg.password, stored);
    EXPECT_TRUE(cfg.protectbrowser);

    // Emptying the field removes all protection.
    again.pass->clear();
    // Cleared and marked modified, the field stores an empty password, after which
    // passwordGranted(true) grants with no dialog scripted.
    again.pass->setModified(true);
    again.OkButton->click();
    EXPECT_TRUE(cfg.password.empty());
    EXPECT_TRUE(passwordGranted(true));
}

TEST_F(PasswordTest, CancelStoresNothingButKeepsWhatWasTyped) {
    Tpassword dialog;
    dialog.pass->setText("Typed");
    dialog.pass->setModified(true);
    dialog.exi->setChecked(true);
    // Cancel leaves cfg as it was, but the dialog's widgets keep what was entered.
    dialog.CancelButton->click();
    EXPECT_TRUE(cfg.password.empty());
    EXPECT_FALSE(cfg.protectexit);
    EXPECT_EQ(dialog.pass->text(), "Typed");
    EXPECT_TRUE(dialog.exi->isChecked());
}

TEST_F(PasswordTest, SaveFailureIsShownAndTheValuesStayInEffect) {
    Tpassword dialog;
    // A regular file named "file" puts basepath below a file, so saving there fails.
    writeText(sandbox.root() + "/file", "x");
    cfg.basepath = sandbox.root() + "/file/";  // a folder that cannot exist
    dialog.exi->setChecked(true);
    DialogScript script;
    // Dismisses the error box that the failed save shows.
    script.closeIt();
    dialog.OkButton->click();
    ASSERT_EQ(script.shown.size(), 1);
    EXPECT_TRUE(script.shown[0].startsWith("QMessageBox: Could not save settings: "));
    // The value is already in cfg even though writing it out failed.
    EXPECT_TRUE(cfg.protectexit);
}

}  // namespace
