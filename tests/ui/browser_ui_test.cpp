// The recordings browser on the offscreen platform, against a data folder of
// real recordings: the list, its counts and filters, sorting, deleting,
// "Save As...", what only finished rows allow, and the player through a
// private PulseAudio server whose null sink is recorded and checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "config/config.h"
#include "pulseserver.h"
#include "recording/kordfile.h"
#include "recordings.h"
#include "signal_analysis.h"
#include "testsupport.h"
#include "playback/audiodecoder.h"
#include "ui/browser/browserform.h"
#include "ui/browser/exportrangeform.h"
#include "ui/browser/progressform.h"
#include "ui/browser/recordmodel.h"
#include "ui/browser/spectrumdisplay.h"
#include "uitest.h"

namespace kord {
namespace {

using test::RecordingSpec;

// One private PulseAudio server for the whole program: Qt's audio connects
// to a server once per process.
test::PulseServer* pulse = nullptr;
// Creates the shared server once before any test and deletes it after all of them. If pulseaudio
// is missing, pulse stays null and BrowserPlayer skips its tests.
class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!test::PulseServer::available()) return;
        pulse = new test::PulseServer;
        // Only a server that started is pointed at, so a failed start leaves this process's audio
        // clients as they were.
        if (pulse->ready()) pulse->useInThisProcess();
    }
    void TearDown() override {
        delete pulse;
        pulse = nullptr;
    }
};
// Registering at static initialisation makes gtest run this environment around every test. The
// pointer is kept only for that registration.
[[maybe_unused]] ::testing::Environment* const pulseEnvironment =
    ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// Polls done while running the Qt event loop, so queued signals and worker results are delivered.
// Returns false once more than ms milliseconds pass. Given a predicate that is always false, it
// works as a sleep that keeps processing events.
bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning when no events are pending.
        usleep(2000);
    }
    return true;
}

class BrowserWindow : public ::testing::Test {
protected:
    // The global config is saved, then pointed at this test's folder with channel count, playback
    // card and volume set to 0, all before the form is built.
    void SetUp() override {
        saved_ = cfg;
        cfg.datapath = folder.datapath();
        cfg.outpath = folder.recpath();
        cfg.chcount = 0;
        cfg.playcard = 0;
        cfg.playvolume = 0;
        form = std::make_unique<Tbrowserform>();
        form->show();
        test::processEvents();
    }
    void TearDown() override {
        // The form is destroyed while the test's config is still in place, and only then is the
        // saved config put back.
        form.reset();
        cfg = saved_;
    }
    void scan() {
        // ASSERT inside a void helper returns only from the helper, so a caller goes on after a
        // scan that timed out.
        form->prescan();
        ASSERT_TRUE(waitFor([&] { return !form->busy(); }));
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        // Rows are identified by channel name, in the form's current order.
        for (const TKORD& r : form->records()) out.push_back(r.channel);
        return out;
    }
    QString panel(int i) const { return form->statusPanels[i]->text(); }
    // Returns the first matching row, so with duplicate channel names the earliest row wins.
    // Returns -1 when no row matches.
    int rowOf(const std::string& channel) const {
        const auto& r = form->records();
        for (size_t i = 0; i < r.size(); ++i)
            if (r[i].channel == channel) return static_cast<int>(i);
        return -1;
    }
    // Clears the selection, makes the first named row current, then selects every named row as a
    // whole row.
    void select(const std::vector<std::string>& channels) {
        QItemSelectionModel* sel = form->files->selectionModel();
        sel->clearSelection();
        // NoUpdate moves the current index without changing the selection.
        sel->setCurrentIndex(form->model->index(rowOf(channels.front()), 0), QItemSelectionModel::NoUpdate);
        for (const std::string& c : channels)
            sel->select(form->model->index(rowOf(c), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    test::RecordingsFolder folder;
    config saved_;
    std::unique_ptr<Tbrowserform> form;
};

TEST_F(BrowserWindow, ListsCountsAndFiltersAsTheUserAsks) {
    scan();
    EXPECT_EQ(panel(0), "Total Records: 0");
    EXPECT_EQ(panel(1), "Filtered Records: 0");

    folder.add({"MIC 1", {2026, 3, 5, 9, 0, 0}});
    folder.add({"Room mic", {2026, 3, 6, 12, 0, 0}});
    folder.add({"Night", {2026, 3, 4, 23, 50, 0}, 1200});
    folder.add({"Early", {2026, 3, 7, 0, 1, 0}});
    // Ten descriptors are visible. The eleventh, added next, is renamed out of sight.
    for (int i = 0; i < 6; ++i) folder.add({"Line " + std::to_string(i), {2026, 3, 1, 10, i, 0}});
    // An upper-case extension is no descriptor.
    const std::string desc = folder.add({"Hidden", {2026, 3, 1, 12, 0, 0}});
    // Swaps the last five characters of the descriptor path for ".KORD".
    ASSERT_EQ(::rename(desc.c_str(), (desc.substr(0, desc.size() - 5) + ".KORD").c_str()), 0);

    struct Case {
        const char* what;
        bool text;
        const char* filter;
        bool date;
        QDate from, to;
        int shown;
    };
    // "mic" matches "MIC 1" and "Room mic", so case is ignored. The 5th-to-6th case shows 3 rows:
    // MIC 1, Room mic, and Night, which starts on the 4th at 23:50 but runs 1200 s into the 5th.
    // Early, on the 7th, is left out.
    const Case cases[] = {
        {"everything", false, "", false, {}, {}, 10},
        {"mic", true, "mic", false, {}, {}, 2},
        {"empty text", true, "", false, {}, {}, 10},
        {"5th to 6th", false, "", true, QDate(2026, 3, 5), QDate(2026, 3, 6), 3},
        {"mic on the 6th", true, "MIC", true, QDate(2026, 3, 6), QDate(2026, 3, 6), 1},
    };
    for (const Case& c : cases) {
        form->filterstring->setText(c.filter);
        if (c.date) {
            form->filterstart->setDate(c.from);
            form->filterstop->setDate(c.to);
        }
        // Clicking a filter box scans.
        if (form->enablefilterstring->isChecked() != c.text) form->enablefilterstring->click();
        // A box is clicked only when its state differs from the case, because each click starts a
        // scan.
        if (form->enabledatefilter->isChecked() != c.date) form->enabledatefilter->click();
        // When neither click started a scan, refresh is triggered, so every case is measured after
        // a fresh scan.
        if (!form->busy()) form->refreshbutton->trigger();
        ASSERT_TRUE(waitFor([&] { return !form->busy(); }));
        // The total counts every visible descriptor whatever the filters, so it stays 10
        // throughout.
        EXPECT_EQ(panel(0), "Total Records: 10") << c.what;
        EXPECT_EQ(panel(1), QString("Filtered Records: %1").arg(c.shown)) << c.what;
        EXPECT_EQ(form->model->rowCount(), c.shown) << c.what;
        EXPECT_FALSE(form->progress->isVisible()) << c.what;
    }
    for (const std::string& ch : listed()) EXPECT_NE(ch, "Hidden");
}

TEST_F(BrowserWindow, OpeningListsAtOnceWithOrWithoutThePassword) {
    folder.add({"Ch", {2026, 3, 1, 10, 0, 0}, 0.2});
    // The form is hidden so that openFromMainWindow has to show it itself.
    form->hide();
    for (bool afterPassword : {false, true}) {
        bool modal = false;
        int listed = -1;
        QMetaObject::Connection watch;
        if (afterPassword) {
            // The modal browser: looked at once its scan has ended, then closed.
            watch = QObject::connect(form.get(), &Tbrowserform::passFinished, form.get(), [&] {
                modal = form->isModal() || QApplication::activeModalWidget() == form.get();
                listed = form->model->rowCount();
                form->close();
            });
        }
        form->openFromMainWindow(afterPassword);
        if (!afterPassword) {
            EXPECT_TRUE(form->isVisible());
            ASSERT_TRUE(waitFor([&] { return !form->busy(); }));
            listed = form->model->rowCount();
            form->hide();
        }
        // On the first pass watch is default-constructed, and disconnecting it does nothing.
        QObject::disconnect(watch);
        EXPECT_EQ(listed, 1) << afterPassword;
        EXPECT_EQ(modal, afterPassword);
    }
}

TEST_F(BrowserWindow, TheProgressWindowShowsWhileAScanRuns) {
    // Fifty short descriptors give the scan something to walk while the progress window is
    // checked.
    for (int i = 0; i < 50; ++i) folder.add({"Ch", {2026, 3, 1, 10, 0, i}, 0.01});
    QSignalSpy finished(form.get(), &Tbrowserform::passFinished);
    form->prescan();
    // Checked straight after prescan returns, before any event is processed.
    EXPECT_TRUE(form->progress->isVisible());
    EXPECT_EQ(form->progress->Label1->text(), "Processing...");
    EXPECT_EQ(form->progress->size(), QSize(272, 63));
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
    EXPECT_FALSE(form->progress->isVisible());
    EXPECT_EQ(form->model->rowCount(), 50);
}

TEST_F(BrowserWindow, CancelInTheProgressWindowEndsTheScanAndSaysSo) {
    for (int i = 0; i < 3; ++i) folder.add({"Ch", {2026, 3, 1, 10, 0, i}, 0.01});
    // A walk that lasts until it is cancelled (or ten seconds pass).
    form->scanner = [](const std::string& datapath, const ScanFilter& f, const std::atomic<bool>& abort,
                       const std::function<void(long)>& progress) {
        // Waits up to 1000 × 10 ms for abort before the real walk, so the scan is still running
        // when Cancel is clicked.
        for (int i = 0; i < 1000 && !abort.load(); ++i) usleep(10000);
        return scanDescriptors(datapath, f, abort, progress);
    };
    QSignalSpy finished(form.get(), &Tbrowserform::passFinished);
    form->prescan();
    ASSERT_TRUE(form->progress->isVisible());
    form->progress->cancelButton->click();
    // The button is disabled at once, before the scan has actually ended.
    EXPECT_FALSE(form->progress->cancelButton->isEnabled());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_FALSE(form->progress->isVisible());
    EXPECT_EQ(panel(2), "Scan cancelled");
    // Nothing from the cancelled scan is listed.
    EXPECT_EQ(panel(0), "Total Records: 0");

    // The next scan runs to its end and the note goes.
    form->scanner = scanDescriptors;
    form->refreshbutton->trigger();
    // A new scan enables Cancel again as soon as it starts.
    EXPECT_TRUE(form->progress->cancelButton->isEnabled());
    ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }));
    EXPECT_EQ(panel(0), "Total Records: 3");
    EXPECT_EQ(panel(2), "");
}

TEST_F(BrowserWindow, DateHeaderSortsByDayThenReverses) {
    folder.add({"b", {2026, 3, 2, 9, 0, 0}});
    folder.add({"a", {2026, 3, 1, 23, 0, 0}});
    folder.add({"c", {2026, 3, 3, 1, 0, 0}});
    scan();
    // A first scan lists the three rows in the reverse of their creation order.
    EXPECT_EQ(listed(), (std::vector<std::string>{"c", "b", "a"})) << "a first scan: channels reversed";
    const int date = 1;
    // Column 1 is the date. The first click sorts by day ascending: a (1st), b (2nd), c (3rd).
    emit form->files->horizontalHeader()->sectionClicked(date);
    EXPECT_EQ(listed(), (std::vector<std::string>{"a", "b", "c"}));
    emit form->files->horizontalHeader()->sectionClicked(date);
    EXPECT_EQ(listed(), (std::vector<std::string>{"c", "b", "a"}));
    // A new scan keeps the last order.
    scan();
    EXPECT_EQ(listed(), (std::vector<std::string>{"c", "b", "a"}));
    emit form->files->horizontalHeader()->sectionClicked(date);  // back to natural for later tests
}

TEST_F(BrowserWindow, DeletingLeavesRowsThatAreStillRecording) {
    const std::string ready = folder.add({"Ready", {2026, 3, 1, 10, 0, 0}, 0.2, kStatusFinal});
    const std::string readyAudio = folder.lastAudio;
    const std::string fail = folder.add({"Fail", {2026, 3, 1, 11, 0, 0}, 0.2, kStatusFailed});
    const std::string failAudio = folder.lastAudio;
    const std::string rec = folder.add({"Rec", {2026, 3, 1, 12, 0, 0}, 0.2, kStatusRecording});
    const std::string recAudio = folder.lastAudio;
    folder.add({"Other", {2026, 3, 1, 13, 0, 0}, 0.2});
    scan();
    // Status texts and row colours.
    auto statusOf = [&](const std::string& ch) { return form->model->index(rowOf(ch), 5).data().toString(); };
    EXPECT_EQ(statusOf("Ready"), "Ready");
    EXPECT_EQ(statusOf("Fail"), "FAIL");
    EXPECT_EQ(statusOf("Rec"), "Recording...");
    EXPECT_EQ(form->model->index(rowOf("Rec"), 0).data(Qt::BackgroundRole).value<QColor>(),
              QColor(Qt::yellow));
    EXPECT_EQ(form->model->index(rowOf("Fail"), 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));

    select({"Ready", "Fail", "Rec"});
    // The Delete key in the list deletes the selection.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The key is sent to the list view itself, not to the form.
    QCoreApplication::sendEvent(form->files, &del);
    ASSERT_TRUE(waitFor([&] { return !form->busy(); }));
    std::vector<std::string> left = listed();
    std::sort(left.begin(), left.end());
    // Rec is kept because it is still recording, and Other was never selected.
    EXPECT_EQ(left, (std::vector<std::string>{"Other", "Rec"}));
    EXPECT_FALSE(exists(ready) || exists(readyAudio) || exists(fail) || exists(failAudio));
    EXPECT_TRUE(exists(rec) && exists(recAudio));
    EXPECT_EQ(panel(0), "Total Records: 4") << "deleting does not change the total";
    EXPECT_EQ(panel(1), "Filtered Records: 2");
    // Exactly one row is left selected after the delete.
    EXPECT_EQ(form->files->selectionModel()->selectedRows().size(), 1);
}

// Protect and Unprotect mark the selected rows in their column and in the
// data folder's list; Delete leaves protected rows and says so.
TEST_F(BrowserWindow, ProtectedRowsAreMarkedAndDeleteLeavesThem) {
    const std::string keep = folder.add({"Keep", {2026, 3, 1, 10, 0, 0}, 0.2, kStatusFinal});
    const std::string keepAudio = folder.lastAudio;
    const std::string drop = folder.add({"Drop", {2026, 3, 1, 11, 0, 0}, 0.2, kStatusFinal});
    scan();
    // Column 6 holds the protection mark.
    auto markOf = [&](const std::string& ch) { return form->model->index(rowOf(ch), 6).data().toString(); };
    EXPECT_EQ(form->model->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "Protected");
    select({"Keep"});
    form->protectButton->trigger();
    EXPECT_EQ(markOf("Keep"), "Protected");
    EXPECT_EQ(markOf("Drop"), "");
    // The mark is the data folder's: a new scan (or a restart) shows it.
    scan();
    EXPECT_EQ(markOf("Keep"), "Protected");

    select({"Keep", "Drop"});
    {
        // The script closes the message box that Delete raises. shown records each dialog as
        // "QMessageBox: title: text".
        test::DialogScript script;
        script.closeIt();
        form->delButton->trigger();
        ASSERT_TRUE(waitFor([&] { return !form->busy(); }));
        EXPECT_EQ(
            script.shown,
            QStringList({"QMessageBox: KORD Recordings Browser: 1 of the selected recordings is protected "
                         "and is not deleted.\nUnprotect it first to delete it."}));
    }
    // Only Drop was deleted. Keep's descriptor and audio are both still on disk.
    EXPECT_EQ(listed(), (std::vector<std::string>{"Keep"}));
    EXPECT_TRUE(exists(keep) && exists(keepAudio));
    EXPECT_FALSE(exists(drop));

    select({"Keep"});
    form->unprotectButton->trigger();
    EXPECT_EQ(markOf("Keep"), "");
    form->delButton->trigger();
    ASSERT_TRUE(waitFor([&] { return !form->busy(); }));
    EXPECT_FALSE(exists(keep) || exists(keepAudio));
}

TEST_F(BrowserWindow, SaveAsWritesTheCopyWithTheRecordingsExtension) {
    folder.add({"Mp3", {2026, 3, 1, 10, 0, 0}, 0.5, kStatusFinal, Codec::Mp3});
    const std::string audio = folder.lastAudio;
    scan();
    test::TempDir out;
    QString askedFilter;
    // askSaveName replaces the file dialog. It records the filter it was given and answers
    // copy.wav.
    form->askSaveName = [&](const QString& filter, const QString&) {
        askedFilter = filter;
        return QString::fromStdString(out / "copy.wav");
    };
    select({"Mp3"});
    test::DialogScript script;
    script.closeIt();
    form->savebutton->trigger();
    EXPECT_EQ(askedFilter, "MP3 files (*.mp3)");
    EXPECT_EQ(script.shown, QStringList({"QMessageBox: KORD Recordings Browser: File Copied Successfully"}));
    // The copy takes the recording's extension (.mp3) in place of the one typed, and no .wav file
    // is written.
    EXPECT_EQ(test::readFile(out / "copy.mp3"), test::readFile(audio));
    EXPECT_FALSE(exists(out / "copy.wav"));
}

TEST_F(BrowserWindow, OnlyFinishedRowsArePlayedSavedOrDragged) {
    folder.add({"Rec", {2026, 3, 1, 12, 0, 0}, 0.2, kStatusRecording});
    folder.add({"Wait", {2026, 3, 1, 13, 0, 0}, 0.2, kStatusFinished});
    folder.add({"Fail", {2026, 3, 1, 14, 0, 0}, 0.2, kStatusFailed});
    folder.add({"Gone", {2026, 3, 1, 15, 0, 0}, 0.2, kStatusFinal});
    ::unlink(folder.lastAudio.c_str());
    folder.add({"Ready", {2026, 3, 1, 16, 0, 0}, 0.2, kStatusFinal});
    const std::string readyAudio = folder.lastAudio;
    scan();
    int asked = 0;
    form->askSaveName = [&](const QString&, const QString&) {
        ++asked;
        return QString();
    };
    // For each row that is unfinished or has no audio, Play and Save do nothing. The player stays
    // stopped with no file, no save name is asked for, and the row gives neither drag data nor the
    // drag flag.
    for (const char* ch : {"Rec", "Wait", "Fail", "Gone"}) {
        select({ch});
        form->playButtonClick();
        form->saveButtonClick();
        EXPECT_EQ(form->player().status(), TPlayer::Stopped) << ch;
        EXPECT_FALSE(form->player().hasFile()) << ch;
        EXPECT_EQ(asked, 0) << ch;
        std::unique_ptr<QMimeData> m(form->model->mimeData({form->model->index(rowOf(ch), 0)}));
        EXPECT_EQ(m, nullptr) << ch;
        EXPECT_FALSE(form->model->flags(form->model->index(rowOf(ch), 0)) & Qt::ItemIsDragEnabled) << ch;
    }
    EXPECT_EQ(form->model->index(rowOf("Gone"), 5).data().toString(), "Audio missing");
    // A finished row leaves as its file.
    std::unique_ptr<QMimeData> m(
        form->model->mimeData({form->model->index(rowOf("Ready"), 0), form->model->index(rowOf("Rec"), 0)}));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->urls(), QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(readyAudio))}));
}

// The player, heard through the private server's null sink.
class BrowserPlayer : public BrowserWindow {
protected:
    void SetUp() override {
        // Skips when pulseaudio is absent, but fails when it is installed and the shared server
        // did not start.
        if (!test::PulseServer::available())
            GTEST_SKIP() << "pulseaudio is not installed: the player needs a server";
        ASSERT_TRUE(pulse && pulse->ready()) << "the private PulseAudio server did not start";
        BrowserWindow::SetUp();
    }
    void play(const std::string& channel) {
        select({channel});
        form->playButton->click();
        // ASSERT in a helper only leaves the helper, so callers go on even if playback did not
        // start.
        ASSERT_EQ(form->player().status(), TPlayer::Playing);
    }
};

TEST_F(BrowserPlayer, PlaysTheToneThroughTheChosenDeviceToTheEnd) {
    const int device = form->pcardbox->findText("Null Output");
    ASSERT_GE(device, 0);
    // Emitting activated mirrors a user's choice in the box.
    emit form->pcardbox->activated(device);
    folder.add({"Tone", {2026, 3, 1, 10, 0, 0}, 1.5, kStatusFinal, Codec::Wav, 1000});
    scan();
    pulse->startRecording();
    play("Tone");
    // The spectrum view follows what plays.
    ASSERT_TRUE(waitFor([&] {
        const auto& b = form->Disp->model().bandOut();
        // Waits until any of the first 25 spectrum bands rises above zero.
        return *std::max_element(b.begin(), b.begin() + 25) > 0;
    }));
    QSignalSpy ended(&form->player(), &TPlayer::endOfPlayback);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 10000));
    // When playback ends, the clock and the slider go back to zero.
    EXPECT_EQ(form->TimeLabel->text(), "00:00:00");
    EXPECT_EQ(form->pbposition->value(), 0);
    // The monitor gives interleaved stereo, and only the left channel is measured.
    std::vector<int16_t> heard = test::channelOf(pulse->stopRecording(), 0, 2);
    // What the sink played: the recording's tone, at full volume.
    std::vector<int16_t> loud;
    for (int16_t v : heard)
        if (std::abs(v) > 2000 || !loud.empty()) loud.push_back(v);
    ASSERT_GT(loud.size(), 48000u) << "at least a second of the tone was heard";
    // Takes 0.8 s from inside the first second: samples 4800 to 43200 at 48000 Hz.
    std::vector<int16_t> middle(loud.begin() + 4800, loud.begin() + 43200);
    // The 38400 samples of a 1000 Hz tone hold about 800 periods, so one crossing more or less
    // moves the result by about 1 Hz, well inside ±5.
    EXPECT_NEAR(test::frequency(middle, test::PulseServer::kRate), 1000, 5);
    EXPECT_NEAR(test::peak(middle), 12000, 600);
}

TEST_F(BrowserPlayer, ClockSeekAndPause) {
    folder.add({"Long", {2026, 3, 1, 14, 3, 27}, 60, kStatusFinal, Codec::Wav, 440});
    scan();
    play("Long");
    // The clock shows the recording's wall-clock time at the play position.
    ASSERT_TRUE(waitFor([&] { return form->player().position() >= 2500; }, 10000));
    int64_t before, after;
    // Repeats until the positions before and after Timer1Timer fall in the same second, so the
    // expected label is computed for the second the timer used.
    do {
        before = form->player().position();
        form->Timer1Timer();
        after = form->player().position();
    } while (before / 1000 != after / 1000);
    EXPECT_EQ(form->TimeLabel->text().toStdString(),
              formatTime(encodeDateTime({2026, 3, 1, 14, 3, 27 + static_cast<int>(before / 1000)})));
    // A position of at least 2500 ms but under 3000 is second 2, which gives 14:03:27 + 2 s.
    if (before < 3000) {
        EXPECT_EQ(form->TimeLabel->text(), "14:03:29");
    }

    // A click in the middle of the slider: on from about 30 s, the slider at 50.
    form->pbpositionMouseDown(form->pbposition->width() / 2);
    EXPECT_EQ(form->pbposition->value(), 50);
    EXPECT_NEAR(form->player().position(), 30000, 1000);
    ASSERT_TRUE(waitFor([&] { return form->player().position() > 30300; }, 5000));
    // Pause twice: it goes on from where it stood.
    form->pauseButton->click();
    EXPECT_EQ(form->player().status(), TPlayer::Paused);
    const int64_t paused = form->player().position();
    // Processes events for 400 ms. Meanwhile the paused position may drift by no more than 100 ms.
    waitFor([] { return false; }, 400);
    EXPECT_NEAR(form->player().position(), paused, 100);
    form->pauseButton->click();
    EXPECT_EQ(form->player().status(), TPlayer::Playing);
    ASSERT_TRUE(waitFor([&] { return form->player().position() > paused + 200; }, 5000));
    // Playing resumes from the paused spot, less than 2 s further on, not from somewhere else.
    EXPECT_LT(form->player().position(), paused + 2000);
    form->StopButton->click();
    EXPECT_EQ(form->player().status(), TPlayer::Stopped);
    EXPECT_EQ(form->TimeLabel->text(), "00:00:00");
}

TEST_F(BrowserPlayer, TheSliderSeeksWhereItIsClickedAndWhereItIsDraggedTo) {
    folder.add({"Long", {2026, 3, 1, 14, 3, 27}, 60, kStatusFinal, Codec::Wav, 440});
    scan();
    play("Long");
    QSlider* s = form->pbposition;
    const int y = s->height() / 2;
    // Sends mouse events straight to the slider at half its height. held is the button state after
    // the event, so the release passes NoButton.
    auto mouse = [&](QEvent::Type type, int x, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(x, y), s->mapToGlobal(QPointF(x, y)), Qt::LeftButton, held,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(s, &e);
    };
    struct Case {
        const char* what;
        int from, to;  // where the button goes down and up, in quarters of the width
        int64_t ms;    // where playing goes on
    };
    const Case cases[] = {{"a click at a quarter", 1, 1, 15000},
                          {"a drag from a quarter to three", 1, 3, 45000}};
    for (const Case& c : cases) {
        // Positions in quarters of the width. A drag from 1 to 3 ends at three quarters, 45 s of
        // 60 s.
        const int x0 = s->width() * c.from / 4, x1 = s->width() * c.to / 4;
        mouse(QEvent::MouseButtonPress, x0, Qt::LeftButton);
        // Eight moves so the slider sees a drag, with the last one landing on x1.
        for (int i = 1; i <= 8; ++i) mouse(QEvent::MouseMove, x0 + (x1 - x0) * i / 8, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, x1, Qt::NoButton);
        EXPECT_EQ(form->player().status(), TPlayer::Playing) << c.what;
        // The slider maps a drag over its groove, a little narrower than the
        // widget: near the point, and playing from where the slider shows.
        EXPECT_NEAR(s->value(), c.ms * 100 / 60000, 4) << c.what;
        // Each slider step is 600 ms of the 60 s recording.
        EXPECT_NEAR(form->player().position(), s->value() * 600, 1000) << c.what;
    }
    form->StopButton->click();
}

TEST_F(BrowserPlayer, DeviceAndVolumeAreStoredAndRestored) {
    const int other = form->pcardbox->findText("Other");
    QStringList items;
    for (int i = 0; i < form->pcardbox->count(); ++i) items << form->pcardbox->itemText(i);
    ASSERT_GE(other, 0) << items.join(", ").toStdString();
    emit form->pcardbox->activated(other);
    // Choosing a device or a volume writes it straight into cfg.
    EXPECT_EQ(cfg.playcard, other);
    form->trackVolume->setValue(-10000);
    EXPECT_EQ(cfg.playvolume, -10000);
    form->hide();
    {
        // What the controls hold when the browser opens again does not count.
        QSignalBlocker quiet(form->trackVolume), quietBox(form->pcardbox);
        form->trackVolume->setValue(-10);
        form->pcardbox->setCurrentIndex(other == 0 ? 1 : 0);
    }
    form->show();
    test::processEvents();
    EXPECT_EQ(form->trackVolume->value(), -10000);
    EXPECT_EQ(form->pcardbox->currentIndex(), other);
    EXPECT_EQ(form->player().device(), other);
    EXPECT_EQ(TPlayer::gainOf(-10000), 0.0);
    EXPECT_NEAR(TPlayer::gainOf(-2000), 0.1, 1e-9);
}

TEST_F(BrowserPlayer, PlaysOnTheChosenDeviceOnlyAndSilentlyAtTheBottom) {
    folder.add({"Tone", {2026, 3, 1, 10, 0, 0}, 1, kStatusFinal, Codec::Wav, 1000});
    scan();
    struct Case {
        const char* device;
        int volume;
        bool heard;
    };
    // The same tone is recorded from othersink at volume 0 and at -10000. It is heard near 12000
    // the first time and stays at most 1 the second.
    const Case cases[] = {{"Other", 0, true}, {"Other", -10000, false}};
    for (const Case& c : cases) {
        emit form->pcardbox->activated(form->pcardbox->findText(c.device));
        form->trackVolume->setValue(c.volume);
        pulse->startRecording("othersink");
        play("Tone");
        QSignalSpy ended(&form->player(), &TPlayer::endOfPlayback);
        ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 10000)) << c.volume;
        std::vector<int16_t> heard = pulse->stopRecording();
        // Samples still arrive during silence, so an empty recording cannot pass as a silent one.
        EXPECT_GT(heard.size(), 0u);
        if (c.heard)
            EXPECT_NEAR(test::peak(heard), 12000, 600) << c.volume;
        else
            EXPECT_LE(test::peak(heard), 1) << c.volume;
    }
    // The default sink heard nothing of it.
    form->trackVolume->setValue(0);
    pulse->startRecording();
    play("Tone");
    QSignalSpy ended(&form->player(), &TPlayer::endOfPlayback);
    ASSERT_TRUE(waitFor([&] { return ended.count() == 1; }, 10000));
    EXPECT_LE(test::peak(pulse->stopRecording()), 1);
}

TEST_F(BrowserPlayer, ADamagedRecordingIsReportedAndTheWindowGoesOn) {
    folder.add({"Broken", {2026, 3, 1, 10, 0, 0}, 1});
    // The audio is overwritten with a short RIFF WAVE header and no usable chunk, so the file
    // looks like WAV but cannot be played.
    test::writeText(folder.lastAudio, "RIFF....WAVEjunk");
    folder.add({"Fine", {2026, 3, 1, 11, 0, 0}, 1});
    scan();
    test::DialogScript script;
    script.closeIt();
    select({"Broken"});
    form->playButton->click();
    EXPECT_EQ(form->player().status(), TPlayer::Stopped);
    EXPECT_TRUE(form->playerMessage->isVisible());
    EXPECT_TRUE(form->playerMessage->text().startsWith("Can not"));
    // The failure shows both in the playerMessage label and as exactly one message box.
    ASSERT_EQ(script.shown.size(), 1);
    play("Fine");
    // Starting a playable row hides the earlier message.
    EXPECT_FALSE(form->playerMessage->isVisible());
    form->StopButton->click();
}

TEST_F(BrowserPlayer, ADeviceThatGoesAwayStopsThePlayerWithAMessage) {
    // A 20 s tone, so it is still playing when the sink goes away.
    folder.add({"Tone", {2026, 3, 1, 10, 0, 0}, 20, kStatusFinal, Codec::Wav, 1000});
    scan();
    emit form->pcardbox->activated(form->pcardbox->findText("Other"));
    play("Tone");
    ASSERT_TRUE(waitFor([&] { return form->player().position() > 300; }, 5000));
    // The server moves the playback elsewhere; the player stops it there and
    // says why.
    ASSERT_TRUE(pulse->removeSink("othersink"));
    // Both results are taken before the sink is added back. That way the server has its sinks
    // again for later tests even when an assertion below ends this test.
    const bool stopped = waitFor([&] { return form->player().status() == TPlayer::Stopped; }, 8000);
    const bool listedWhileGone = form->pcardbox->findText("Other") >= 0;
    ASSERT_TRUE(pulse->addSink("othersink", "Other"));
    ASSERT_TRUE(stopped) << "still playing at " << form->player().position() << " ms";
    EXPECT_TRUE(form->playerMessage->isVisible());
    EXPECT_EQ(form->playerMessage->text(), "The playback device went away");
    EXPECT_EQ(form->TimeLabel->text(), "00:00:00");
    EXPECT_FALSE(listedWhileGone) << "the list names the outputs there are";
    // The device is back: it is listed again, and playing on it works.
    ASSERT_TRUE(waitFor([&] { return form->pcardbox->findText("Other") >= 0; }, 5000));
    emit form->pcardbox->activated(form->pcardbox->findText("Other"));
    pulse->startRecording("othersink");
    play("Tone");
    EXPECT_FALSE(form->playerMessage->isVisible());
    ASSERT_TRUE(waitFor([&] { return form->player().position() > 1000; }, 5000));
    form->StopButton->click();
    EXPECT_NEAR(test::peak(pulse->stopRecording()), 12000, 600);
}

// With every output gone, Play says there is none; the list follows the
// outputs as they go and come back, and playing works again.
TEST_F(BrowserPlayer, PlayWithoutAnOutputSaysSoAndTheListFollowsTheOutputs) {
    folder.add({"Tone", {2026, 3, 1, 10, 0, 0}, 5, kStatusFinal, Codec::Wav, 1000});
    scan();
    ASSERT_TRUE(pulse->removeSink("othersink"));
    ASSERT_TRUE(pulse->removeSink("nullsink"));
    // Like the previous test, emptied is only asserted after both sinks are back, so later tests
    // find the server whole.
    const bool emptied = waitFor([&] { return form->pcardbox->count() == 0; }, 5000);
    test::DialogScript script;
    script.closeIt();
    select({"Tone"});
    // With no output, Play raises the kNoPlaybackDevice message box, and the script closes it.
    form->playButton->click();
    test::processEvents();
    // Added back with the description "Null Output", the name
    // PlaysTheToneThroughTheChosenDeviceToTheEnd looks up.
    ASSERT_TRUE(pulse->addSink("nullsink", "Null Output"));
    ASSERT_TRUE(pulse->addSink("othersink", "Other"));
    ASSERT_TRUE(emptied) << "the list still names " << form->pcardbox->itemText(0).toStdString();
    EXPECT_EQ(form->player().status(), TPlayer::Stopped);
    EXPECT_EQ(script.shown,
              QStringList({"QMessageBox: " + form->windowTitle() + ": " + Tbrowserform::kNoPlaybackDevice}));
    EXPECT_EQ(form->playerMessage->text(), Tbrowserform::kNoPlaybackDevice);
    ASSERT_TRUE(waitFor([&] { return form->pcardbox->findText("Other") >= 0; }, 5000));
    play("Tone");
    form->StopButton->click();
}

// Pictures for the documentation, made when KORD_SHOT_DIR names a folder
// (scripts/screenshots.sh): the browser with recordings listed and one
// playing, and the progress window.
TEST_F(BrowserPlayer, Screenshots) {
    const char* dir = std::getenv("KORD_SHOT_DIR");
    if (!dir) GTEST_SKIP() << "KORD_SHOT_DIR is not set";
    const struct {
        const char* channel;
        CalendarTime at;
        double seconds;
        int status;
        Codec format;
    } rows[] = {
        {"Studio A", {2026, 3, 4, 9, 0, 0}, 8, kStatusFinal, Codec::Mp3},
        {"Studio A", {2026, 3, 4, 10, 0, 0}, 4, kStatusFinal, Codec::Mp3},
        {"Studio B", {2026, 3, 4, 9, 0, 0}, 6, kStatusFinal, Codec::Wav},
        {"Lobby", {2026, 3, 4, 11, 12, 5}, 3, kStatusFailed, Codec::Mp3},
        {"Hotline", {2026, 3, 5, 8, 30, 0}, 2, kStatusFinished, Codec::Mp3},
        {"Hotline", {2026, 3, 5, 9, 30, 0}, 2, kStatusRecording, Codec::Wav},
        {"Room mic", {2026, 3, 5, 14, 3, 27}, 12, kStatusFinal, Codec::Wav},
        {"MIC 1", {2026, 3, 5, 15, 0, 0}, 5, kStatusFinal, Codec::Wav},
    };
    // The rows cover all four statuses and both codecs, so the picture shows each status text and
    // colour.
    for (const auto& r : rows) folder.add({r.channel, r.at, r.seconds, r.status, r.format, 700});
    scan();
    form->resize(820, 560);
    select({"Room mic"});
    form->trackVolume->setValue(-1500);
    form->playButtonClick();
    // A second of playing, the spectrum following it.
    waitFor([] { return false; }, 1200);
    form->Timer1Timer();
    test::processEvents();
    form->grab().save(QString(dir) + "/browser.png");
    form->StopButtonClick();

    // The progress window is shown over the form with a count set directly, and no scan runs.
    form->progress->showOver(form.get());
    form->progress->setCount(12000);
    test::processEvents();
    form->progress->grab().save(QString(dir) + "/progress.png");
    form->progress->hide();
}

}  // namespace
}  // namespace kord

namespace kord {
namespace {

// "Export range..." as a user goes through it: the form starts with the
// selected recording's channel and times, the stretch written says where
// nothing was recorded, and Cancel in the form writes nothing.
TEST_F(BrowserWindow, ExportRangeWritesTheStretchAndSaysWhatWasSilence) {
    // The two 1 s Studio recordings leave 10:00:01 to 10:00:02 unrecorded. Lobby overlaps in time
    // but is another channel.
    folder.add({"Studio", {2026, 3, 1, 10, 0, 0}, 1});
    folder.add({"Studio", {2026, 3, 1, 10, 0, 2}, 1});
    folder.add({"Lobby", {2026, 3, 1, 10, 0, 0}, 1});
    scan();
    test::TempDir out;
    const std::string file = out / "studio.flac";
    // The first pass cancels the form and the second accepts it.
    for (const bool ok : {false, true}) {
        select({"Studio"});
        QString startedWith;
        test::DialogScript script;
        // The first dialog is the export form. Its starting fields are recorded, then it is either
        // rejected or filled in and accepted.
        script.then([&](QDialog* d) {
            auto* form = qobject_cast<TExportRangeForm*>(d);
            ASSERT_NE(form, nullptr);
            startedWith = form->channel->currentText() + " " + form->from->text() + " " + form->to->text();
            if (!ok) return d->reject();
            form->to->setDateTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 3)));
            form->from->setDateTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));
            form->output->setText(QString::fromStdString(file));
            form->accept();
        });
        // On accept two more dialogs follow: the progress window, left alone, and the outcome
        // message, which is closed.
        if (ok) script.then([](QDialog*) {}).closeIt();  // the progress, then the outcome
        form->exportButton->trigger();
        ASSERT_TRUE(waitFor([&] { return script.finished(); })) << script.shown.join("; ").toStdString();
        EXPECT_EQ(script.unexpected, 0) << script.shown.join("; ").toStdString();
        // The form starts from whichever Studio row select made current, so either recording's own
        // times are accepted.
        EXPECT_TRUE(startedWith == "Studio 2026-03-01 10:00:00 2026-03-01 10:00:01" ||
                    startedWith == "Studio 2026-03-01 10:00:02 2026-03-01 10:00:03")
            << startedWith.toStdString();
        if (!ok) {
            EXPECT_FALSE(exists(file));
            continue;
        }
        ASSERT_EQ(script.shown.size(), 3);
        EXPECT_EQ(script.shown[2], QString::fromStdString("QMessageBox: KORD Recordings Browser: Exported Studio into " +
                                                           file +
                                                           ".\n\nNot recorded (silence in the file):\n"
                                                           "2026-03-01 10:00:01.000 to 2026-03-01 10:00:02.000"));
        AudioDecoder d(file);
        std::vector<int16_t> buf(8000 * 4);
        // The buffer has room for more than the file holds. The 3 s stretch, gap included, reads
        // back as 3 × 8000 values.
        EXPECT_EQ(d.read(buf.data(), 8000 * 4), 3 * 8000);
    }
}

// What the form refuses it says, and it is not accepted (it stays open).
TEST_F(BrowserWindow, TheExportFormRefusesWhatCannotBeExported) {
    struct Case {
        const char* what;
        int toSecond;
        const char* output;
        const char* says;
    };
    const Case cases[] = {
        {"an end before the start", 0, "/tmp/x.wav", "The end of the stretch must come after its start."},
        {"no file", 5, "", "Choose the file to write."},
        {"an unknown format", 5, "/tmp/x.ogg", "unknown format .ogg: use .wav, .flac, .mp3 or .opus"},
    };
    for (const Case& c : cases) {
        ExportRequest q;
        q.channel = "Studio";
        q.from = encodeDateTime({2026, 3, 1, 10, 0, 1});
        q.to = encodeDateTime({2026, 3, 1, 10, 0, 2});
        // Each case builds the form directly around a request from 10:00:01 to 10:00:02 and
        // changes only the end or the output.
        TExportRangeForm f(form.get(), {"Studio"}, q);
        // toSecond 0 puts the end before the 10:00:01 start, and the other cases end at 10:00:05.
        f.to->setDateTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, c.toSecond)));
        f.output->setText(c.output);
        test::DialogScript script;
        script.closeIt();
        // accept checks the fields first. A refusal shows one message box, and the dialog's result
        // is not Accepted.
        f.accept();
        EXPECT_EQ(script.shown, QStringList({QString("QMessageBox: Export Range: ") + c.says})) << c.what;
        EXPECT_NE(f.result(), QDialog::Accepted) << c.what;
    }
}

}  // namespace
}  // namespace kord
