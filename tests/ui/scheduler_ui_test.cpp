// The scheduler window and the schedule editor on fake cards and simulated
// time: what "Add" proposes, editing in place, the switch and its log lines,
// adding without channels, and the scheduler pressing and releasing the
// record buttons, with the password before a stop.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "config/config.h"
#include "config/password.h"
#include "core/dispatcher.h"
#include "core/statuslog.h"
#include "recording/channel.h"
#include "scheduler/service.h"
#include "scheduler/timeofday.h"
#include "testsupport.h"
#include "ui/core/mainform.h"
#include "ui/display/recordbutton.h"
#include "ui/display/tdisplay.h"
#include "ui/scheduler/addschedule.h"
#include "ui/scheduler/schedulerform.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;

namespace {

// Hours and minutes as the time-of-day value that addschedule and TSchedule take, with seconds
// fixed at zero.
double at(int h, int m) { return timeOfDay(h, m, 0); }

// Builds the whole program for each test on fake cards and a simulated clock; the parts are held
// in unique_ptrs so start() can choose the channel count and TearDown can destroy them in a set
// order.
class SchedulerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        // Runs anything left queued by an earlier test before the config is reloaded.
        drainMainQueue();
        dispatcher().processMessages();
        loadconfig(cfg);
    }
    void TearDown() override {
        // Torn down window first, then engine, form and cards: the window refers to the engine's
        // scheduler and, through its lambda, to the engine, and the engine was built from the
        // cards and the form.
        schedulerForm.reset();
        engine.reset();
        form.reset();
        cards.reset();
        // Anything the destroyed objects queued runs now rather than during the next test.
        drainMainQueue();
        loadconfig(cfg);
    }

    // The program with `channels` manual rows, and its scheduler window.
    void start(int channels) {
        // The channels go into the saved configuration, written before the engine is built.
        config c = cfg;
        c.chcount = channels;
        for (int i = 0; i < channels; ++i)
            c.channels[i] = {0, i,    "Ch" + std::to_string(i), 32768, sandbox.root() + "/rec", 1, 5, 2,
                             1, false};
        saveconfig(c);
        cards = std::make_unique<FakeCards>(std::vector<int>{8});
        form = std::make_unique<TMainForm>();
        form->mainLoopLevel = 0;
        engine = std::make_unique<Engine>(*cards, form.get());
        engine->startup();
        schedulerForm =
            std::make_unique<TSchedulerForm>(*engine->scheduler(), [this] { return engine->channelCount(); });
        schedulerForm->show();
        processEvents();
        // Marks the log's length after startup, so logLines returns only the lines the test itself
        // causes.
        logFrom = statusLog().lines().size();
    }
    SchedulerService& scheduler() { return *engine->scheduler(); }
    TAddSchedule& editor() { return *schedulerForm->editor(); }
    QString cell(int row, int col) { return schedulerForm->ListView1->item(row, col)->text(); }
    // Pending messages are processed first so that lines posted to the log have arrived; each line
    // keeps only what follows its first "; ", e.g. "x; Scheduler turned ON." gives "Scheduler
    // turned ON.".
    std::vector<std::string> logLines() {
        dispatcher().processMessages();
        std::vector<std::string> out;
        const auto& all = statusLog().lines();
        for (size_t i = logFrom; i < all.size(); ++i) out.push_back(all[i].substr(all[i].find("; ") + 2));
        return out;
    }
    void runUntil(int h, int m) {
        // Advances the simulated clock to h:m on the same day the clock started on, running
        // whatever falls due in between.
        time.clock().runUntil(fromDateTime(encodeDateTime({2026, 6, 10, h, m, 0, 0})));
    }

    AppDataSandbox sandbox;
    // The clock starts at 14:20:00, which is what Add proposes and where the stop test begins.
    SimulatedTime time{{2026, 6, 10, 14, 20, 0, 0}};
    std::unique_ptr<FakeCards> cards;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<TSchedulerForm> schedulerForm;
    size_t logFrom = 0;
};

}  // namespace

TEST_F(SchedulerWindowTest, AddProposesNowToAnHourLaterForTheFirstChannel) {
    start(2);
    schedulerForm->AddButton->click();
    ASSERT_TRUE(editor().isVisible());
    EXPECT_FALSE(editor().isModal());
    EXPECT_EQ(editor().channelBox->count(), 2);
    EXPECT_EQ(editor().channelBox->currentText(), "Ch0");
    // The start is the current simulated time, and the stop below is one hour later.
    EXPECT_EQ(editor().TStart->time().toString("HH:mm:ss"), "14:20:00");
    EXPECT_EQ(editor().TStop->time().toString("HH:mm:ss"), "15:20:00");
    editor().OkButton->click();
    EXPECT_FALSE(editor().isVisible());
    ASSERT_EQ(schedulerForm->ListView1->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "Ch0");
    EXPECT_EQ(cell(0, 1), "14:20:00");
    EXPECT_EQ(cell(0, 2), "15:20:00");
    // Saved at once, not only at exit.
    EXPECT_NE(readText(cfg.basepath + "scheduler.xml").find("Start=\"14:20:00\" Stop=\"15:20:00\""),
              std::string::npos);
}

TEST_F(SchedulerWindowTest, EditShowsTheRowAndReplacesItInPlace) {
    start(3);
    // Row 1 is channel 2 spanning midnight (22:00 to 06:00); rows follow the order of adding, as
    // the 12:00 check on row 2 shows.
    scheduler().addschedule(0, at(8, 0), at(9, 0));
    scheduler().addschedule(2, at(22, 0), at(6, 0));
    scheduler().addschedule(1, at(12, 0), at(13, 0));
    ASSERT_EQ(schedulerForm->ListView1->rowCount(), 3);
    // Without a selection, Edit opens nothing.
    schedulerForm->EditButton->click();
    EXPECT_FALSE(editor().isVisible());
    schedulerForm->ListView1->selectRow(1);
    // A double-click on the row opens the editor just as Edit would.
    emit schedulerForm->ListView1->cellDoubleClicked(1, 0);
    ASSERT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().channelBox->currentText(), "Ch2");
    EXPECT_EQ(editor().TStart->time().toString("HH:mm:ss"), "22:00:00");
    EXPECT_EQ(editor().TStop->time().toString("HH:mm:ss"), "06:00:00");
    // Index 1 is "Ch1".
    editor().channelBox->setCurrentIndex(1);
    editor().TStart->setTime(QTime(21, 30, 0));
    editor().OkButton->click();
    ASSERT_EQ(scheduler().getcount(), 3);
    // Replaced at index 1 while the count stays at 3.
    EXPECT_EQ(scheduler().getschedule(1), (TSchedule{1, at(21, 30), at(6, 0)}));
    EXPECT_EQ(cell(1, 0), "Ch1");
    EXPECT_EQ(cell(1, 1), "21:30:00");
    // Row 2 still holds the 12:00 schedule, so the edit did not reorder the list.
    EXPECT_EQ(cell(2, 1), "12:00:00");
}

TEST_F(SchedulerWindowTest, TheSwitchFollowsTheEngineAndLogsEachChange) {
    start(1);
    // On with no schedules: it stays off, and says so.
    schedulerForm->schedulerenabled->click();
    EXPECT_FALSE(schedulerForm->schedulerenabled->isChecked());
    scheduler().addschedule(0, at(8, 0), at(9, 0));
    schedulerForm->schedulerenabled->click();
    EXPECT_TRUE(schedulerForm->schedulerenabled->isChecked());
    // Deleting the only schedule unticks the box.
    schedulerForm->DeleteButton->click();  // nothing selected: nothing happens
    EXPECT_EQ(scheduler().getcount(), 1);
    schedulerForm->ListView1->selectRow(0);
    schedulerForm->DeleteButton->click();
    EXPECT_EQ(scheduler().getcount(), 0);
    EXPECT_EQ(schedulerForm->ListView1->rowCount(), 0);
    EXPECT_FALSE(schedulerForm->schedulerenabled->isChecked());
    // In order: the refused switch-on, the switch-on, and the automatic switch-off after the last
    // schedule was deleted.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Scheduler turned OFF.", "Scheduler turned ON.",
                                                    "Scheduler turned OFF."}));
}

TEST_F(SchedulerWindowTest, AddIsRefusedWithoutChannels) {
    start(0);
    schedulerForm->AddButton->click();
    EXPECT_EQ(editor().channelBox->count(), 0);
    // Ok is disabled, and the call to its slot just below shows that the slot adds nothing either
    // and leaves the editor open.
    EXPECT_FALSE(editor().OkButton->isEnabled());
    editor().OkButtonClick();
    EXPECT_EQ(scheduler().getcount(), 0);
    EXPECT_TRUE(editor().isVisible());
    editor().CancelButton->click();
    EXPECT_FALSE(editor().isVisible());
}

// The scheduler presses the record button as a click would; a stop asks for
// the password when exit is protected, and a wrong one keeps the recording.
TEST_F(SchedulerWindowTest, ScheduledStopsAskForThePasswordLikeAClick) {
    start(2);
    auto& p0 = *form->displaylist()[0];
    auto& p1 = *form->displaylist()[1];
    // 14:00 to 14:30 already covers 14:20, so enabling starts channel 0 at once.
    scheduler().addschedule(0, at(14, 0), at(14, 30));  // open now
    // Channel 1 starts at 14:21, which runUntil(14, 22) reaches.
    scheduler().addschedule(1, at(14, 21), at(14, 25));
    scheduler().setEnabled(true);
    EXPECT_TRUE(p0.btn->isChecked());
    EXPECT_TRUE(engine->channelAt(0).recording);
    runUntil(14, 22);
    EXPECT_TRUE(p1.btn->isChecked());
    EXPECT_TRUE(engine->channelAt(1).recording);
    // Set only after both starts, so the password meets only the stops.
    cfg.password = hashPassword("Secret");
    cfg.protectexit = true;
    DialogScript script;
    // The prompts are answered in order: channel 1's stop at 14:25 gets "Secret" and stops;
    // channel 0's stop at 14:30 gets "wrong" and keeps recording.
    script.typePassword("Secret").typePassword("wrong");
    runUntil(14, 26);
    EXPECT_FALSE(p1.btn->isChecked());
    EXPECT_FALSE(engine->channelAt(1).recording);
    runUntil(14, 31);
    EXPECT_TRUE(p0.btn->isChecked());
    EXPECT_TRUE(engine->channelAt(0).recording);
    // Two prompts plus the message box that the wrong password brings.
    EXPECT_EQ(script.shown.size(), 3);  // the second prompt's refusal says so
    EXPECT_EQ(script.unexpected, 0);
    // Cleared here, before TearDown destroys the engine while channel 0 is still recording.
    cfg.password.clear();
}

// Not a check: renders both windows into the folder KORD_SHOT_DIR names (the
// screenshot script runs it).
TEST_F(SchedulerWindowTest, Screenshots) {
    const char* dir = std::getenv("KORD_SHOT_DIR");
    // Without the variable the test is skipped, so ordinary runs never write images.
    if (!dir) GTEST_SKIP() << "KORD_SHOT_DIR not set";
    start(4);
    const char* names[] = {"Studio A", "Studio B", "Lobby", "Hotline"};
    // The names go into cfg after start and before the windows are rendered.
    for (int i = 0; i < 4; ++i) cfg.channels[i].name = names[i];
    scheduler().addschedule(0, at(6, 0), at(10, 0));
    scheduler().addschedule(1, at(12, 0), at(13, 30));
    scheduler().addschedule(2, at(22, 0), at(6, 0));
    scheduler().addschedule(3, at(17, 45), at(18, 15));
    scheduler().setEnabled(true);
    // Selects the overnight row, so Edit below opens the editor on it.
    schedulerForm->ListView1->selectRow(2);
    processEvents();
    EXPECT_TRUE(schedulerForm->grab().save(QString(dir) + "/scheduler.png"));
    schedulerForm->EditButton->click();
    processEvents();
    EXPECT_TRUE(editor().grab().save(QString(dir) + "/addschedule.png"));
    // Closes the editor before TearDown destroys the windows.
    editor().CancelButton->click();
}
