#pragma once
// Helpers of the window tests: the offscreen application, cards that deliver
// nothing by themselves, and a script that answers dialogs as they appear.
#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "recording/capturemodule.h"

namespace kord::test {

// The application object every window test needs, made once on the offscreen
// platform.
void ensureApp();
// Runs pending events (posted events, zero timers, deferred deletes).
void processEvents();

// Cards with a fixed number of inputs each; nothing is captured.
class FakeCards : public CaptureModule {
public:
    explicit FakeCards(std::vector<int> inputs) : inputs_(std::move(inputs)) {}
    bool startsoundcards() override;
    void closesoundcards() override;
    void stopunusedcards() override {}
    void startcard(int) override {}
    int cardcount() const override { return static_cast<int>(devices_.size()); }
    TCaptureDevice* capture(int card) const override;
    std::string cardname(int card) const override { return "Card " + std::to_string(card); }
    int inputcount(TCaptureDevice* d, bool stereo) const override;
    std::string inputname(TCaptureDevice*, int n, bool) const override { return "in " + std::to_string(n); }

private:
    std::vector<int> inputs_;
    std::vector<std::unique_ptr<TCaptureDevice>> devices_;
};

// Answers dialogs as they are shown, in order: each step handles the next
// dialog shown (modal or not); a dialog with no step left is rejected and
// counted as unexpected. Every dialog shown is recorded by object name (or
// "QMessageBox: " + its text for message boxes).
class DialogScript : public QObject {
public:
    using Step = std::function<void(QDialog*)>;
    DialogScript();
    ~DialogScript() override;

    DialogScript& then(Step s) {
        steps_.push_back(std::move(s));
        return *this;
    }
    // Steps for the password prompt: type `text`, then "&Ok" or "&Cancel".
    DialogScript& typePassword(const QString& text, bool ok = true);
    // Closes whatever dialog comes next.
    DialogScript& closeIt();

    QStringList shown;
    int unexpected = 0;
    bool finished() const { return steps_.empty(); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void handle(QDialog* d);
    std::deque<Step> steps_;
};

}  // namespace kord::test
