// The settings dialogs on fake cards: the settings dialog's pages and what
// each control changes in the running recorder, the channel properties with
// their refusals, the MP3 options and the format list, the naming rules, and
// how the main window opens them. The screenshots of every dialog and page
// come from here too (KORD_SHOT_DIR).
#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "codecs/formatchoice.h"
#include "config/desktop.h"
#include "config/password.h"
#include "core/dispatcher.h"
#include "engine/settingschange.h"
#include "recording/capturedevice.h"
#include "recording/channel.h"
#include "testsupport.h"
#include "ui/core/mainform.h"
#include "ui/display/recordbutton.h"
#include "ui/display/tdisplay.h"
#include "ui/settings/acmformatform.h"
#include "ui/settings/alarmspage.h"
#include "ui/settings/attach.h"
#include "ui/settings/banner.h"
#include "ui/settings/channelform.h"
#include "ui/settings/folderbrowse.h"
#include "ui/settings/flacopusoptions.h"
#include "ui/settings/mp3options.h"
#include "ui/settings/namingrules.h"
#include "ui/settings/settingsform.h"
#include "uitest.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

// Cards with a mixer, as the system-audio edition has: named lines, each with
// its own left and right volume.
class MixerCards : public FakeCards {
public:
    using FakeCards::FakeCards;
    // Reporting a mixer makes the channel dialog show its mixer line list, volume slider and
    // volume label; the plain FakeCards keep them hidden with a single "Not assigned!" entry, as
    // EditingAChannel checks.
    bool hasmixer(TCaptureDevice*) const override { return true; }
    int mixerlinecount(TCaptureDevice*) const override { return 3; }
    std::string mixerlinename(TCaptureDevice*, int i) const override {
        return std::array<const char*, 3>{"Mic", "Line", "Aux"}[static_cast<size_t>(i)];
    }
    void selectmixerline(TCaptureDevice* d, int line) override {
        d->selectedline = line;
        d->leftvolume = 1000 * (line + 1);
        d->rightvolume = 2000 * (line + 1);
    }
    // Input 0 reads the left volume; every other input number reads the right one.
    int getvolume(TCaptureDevice* d, int input) const override {
        return input == 0 ? d->leftvolume : d->rightvolume;
    }
    // Writes the same volume the getter reads and counts the call, so a test can tell that one
    // slider move reached the card exactly once.
    void setvolume(TCaptureDevice* d, int input, int v) override {
        (input == 0 ? d->leftvolume : d->rightvolume) = v;
        ++volumeSets;
    }
    // Counts setvolume calls since construction; a test compares it before and after a change
    // rather than against a fixed value.
    int volumeSets = 0;
};

// Points the autostart entry's folder at the sandbox.
class ConfigHome {
public:
    // Remembers whether XDG_CONFIG_HOME was set and its old value, then points it at the given
    // folder, so the autostart entry written by the settings dialog lands inside the sandbox.
    explicit ConfigHome(const std::string& dir) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old, had_ = true;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    // Puts back the old value, or removes the variable if there was none, so later tests see the
    // environment as it was; had_ tells an unset variable from an empty one.
    ~ConfigHome() {
        if (had_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

private:
    // The value XDG_CONFIG_HOME had before construction; it is only read when had_ is true.
    std::string old_;
    bool had_ = false;
};

// Fixture for the tests that need a running recorder: start() builds cards, main window, engine
// and settings dialog from a saved config, and stop() tears them down.
class SettingsTest : public ::testing::Test {
public:
    // Clears queued work and dispatcher messages left by earlier tests, then reads the saved
    // settings into the shared cfg so each test starts from what is on disk.
    void SetUp() override {
        drainMainQueue();
        dispatcher().processMessages();
        loadconfig(cfg);
    }
    // Destroys the recorder and window, drops any folder-browser override (those lambdas capture
    // test locals), and rereads cfg from disk so changes a test made only in memory do not carry
    // over.
    void TearDown() override {
        stop();
        setFolderBrowser(nullptr);
        loadconfig(cfg);
    }

    // Starts the program with manual rows "Ch0".. on card 0 (8 inputs) and,
    // when asked, on a card with a mixer.
    void start(int channels, bool mixer = false, const std::function<void(config&)>& tweak = {}) {
        // Works on a copy and saves it before anything is built, so the settings file holds these
        // rows when the recorder starts; cfg itself is not changed here.
        config c = cfg;
        c.chcount = channels;
        // Rows go on card 0, which has 8 inputs, so input is i modulo 8: row 9 would use input 1
        // again.
        for (int i = 0; i < channels; ++i)
            c.channels[i] = {0, i % 8, "Ch" + std::to_string(i), 32768, c.outpath, 1, 5, 2, 1, false};
        // The tweak runs after the default rows are filled, so it can override any row or option
        // before the save.
        if (tweak) tweak(c);
        saveconfig(c);
        // Two cards in both variants: card 0 with 8 inputs and card 1 with 2, so card 1 offers
        // exactly one stereo pair.
        if (mixer)
            cards = std::make_unique<MixerCards>(std::vector<int>{8, 2});
        else
            cards = std::make_unique<FakeCards>(std::vector<int>{8, 2});
        form = std::make_unique<TMainForm>();
        form->mainLoopLevel = 0;
        // The engine keeps a reference to the cards and a pointer to the window, so both are built
        // first and outlive it; startup runs before the window is told startup has finished.
        engine = std::make_unique<Engine>(*cards, form.get());
        engine->startup();
        form->startupFinished();
        // The dialog gets the main window as parent, so the window owns it and frees it when
        // stop() resets the form; settings is therefore a raw pointer that is never deleted here.
        settings = new Tsettings(*engine, settingsHost(*form), form.get());
        // Connects the main window's menu actions and panel buttons to this dialog, which
        // MainWindowActionsOpenTheDialogs relies on.
        attachSettings(*form, *settings);
        form->show();
        processEvents();
    }
    // The engine goes first because it holds references to the window and the cards; the cards go
    // last for the same reason, and the queue is drained so posted work from this recorder does
    // not reach the next test.
    void stop() {
        engine.reset();
        form.reset();  // frees the dialogs with it
        cards.reset();
        drainMainQueue();
    }

    Tchannelform& chform() { return *settings->channelform; }
    // A panel's top-left corner in main-window coordinates; two panels with the same y sit on the
    // same row of the grid.
    QPoint panelPos(int i) { return panel(i).mapTo(form.get(), QPoint()); }
    // What Cancel must leave alone: the settings files on disk and the
    // running recorder (its channels, their names and folders, the options
    // the workers read, the cards' rate, the autostart entry).
    std::string state() {
        // Reads a whole file as bytes; a missing file gives an empty string, so a file created by
        // Ok shows up as a difference.
        auto file = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        // Both settings files on disk go into the fingerprint, so any save before Ok or on Cancel
        // makes the comparison fail.
        std::string s = file(cfg.basepath + settingsFileName()) + "|" + file(cfg.basepath + "format.dat");
        // The engine's channel count and cfg.chcount are both recorded, because Cancel must leave
        // both the running rows and the stored count alone.
        s += "|channels " + std::to_string(engine->channelCount()) + "/" + std::to_string(cfg.chcount);
        // Per channel: the running name, folder, vox mode and threshold, plus the name stored in
        // cfg for the same index.
        for (int i = 0; i < engine->channelCount(); ++i) {
            const TChannel& ch = engine->channelAt(i);
            s += "|" + ch.chname + " " + ch.mypath + " " + std::to_string(ch.voxmode) + " " +
                 std::to_string(ch.threshold.load()) + " " + cfg.channels[static_cast<size_t>(i)].name;
        }
        // cfgOptions() is the copy the workers read; recording it next to cfg catches a change
        // applied to one and not the other.
        const auto o = cfgOptions();
        s += "|codec " + std::to_string(codecNumber(cfg.codec)) + " " + std::to_string(codecNumber(o.codec)) +
             " cleanup " + std::to_string(cfg.cleanupdays) + " " + std::to_string(o.cleanupdays) + " rate " +
             std::to_string(cfg.samplerate) + " format " + std::to_string(o.format.fx.wFormatTag) + " mask " +
             o.mask + " columns " + std::to_string(cfg.columns) + " out " + cfg.outpath + " autorun " +
             std::to_string(isautorun());
        // The panel count catches a panel added or removed without a matching change in cfg.
        s += " panels " + std::to_string(form->displaylist().size());
        return s;
    }
    TDisplay& panel(int i) { return *form->displaylist()[static_cast<size_t>(i)]; }
    // Creates the folder under the sandbox before returning it, so folder checks in the dialogs
    // find a folder that exists.
    std::string recFolder(const std::string& name) {
        const std::string f = sandbox.root() + "/" + name;
        fs::create_directories(f);
        return f;
    }
    // Opens the channel dialog (add mode, or edit mode for `entry`) and runs
    // `fill` on it before "&Ok"; the script then answers what comes next.
    // `closeAfter` more dialogs (message boxes) are closed as they come, then
    // `more` adds the steps for what follows. Returns whether the dialog
    // stayed open after "&Ok" (it is then cancelled).
    bool channelDialog(int entry, const std::function<void(Tchannelform&)>& fill, DialogScript& script,
                       int closeAfter = 0, const std::function<void(DialogScript&)>& more = {}) {
        // Set from inside the script step, which runs while the click below is still in progress,
        // so it holds its final value when this function returns.
        bool stayed = false;
        // The step is registered before the click, because the click opens the dialog modally and
        // does not return until the script has handled it.
        script.then([fill, &stayed](QDialog* d) {
            auto* f = qobject_cast<Tchannelform*>(d);
            ASSERT_NE(f, nullptr) << d->objectName().toStdString();
            fill(*f);
            f->OkButton->click();
            // A refused Ok leaves the dialog visible; rejecting it then lets the click that opened
            // it return, so the test goes on.
            stayed = f->isVisible();
            if (stayed) f->reject();
        });
        // Each refused Ok pops one message box after the channel dialog, and the script handles
        // dialogs in the order they appear, so these close steps come after the channel step.
        for (int i = 0; i < closeAfter; ++i) script.closeIt();
        if (more) more(script);
        // A negative entry opens the dialog in add mode; otherwise the row is selected first,
        // because Properties works on the selected row.
        if (entry < 0) {
            settings->AddButton->click();
        } else {
            settings->chlist->setCurrentRow(entry);
            settings->PropertiesButton->click();
        }
        // Lets work posted by Ok (panel updates, status messages) run before the caller checks the
        // result.
        processEvents();
        return stayed;
    }

    // Declared before configHome because its initializer calls sandbox.root(); members are built
    // in declaration order, so swapping them would use the sandbox before it exists.
    AppDataSandbox sandbox;
    ConfigHome configHome{sandbox.root() + "/xdgconfig"};
    // Declared in the order cards, form, engine so that implicit destruction also frees the engine
    // first and the cards last, the same order stop() uses.
    std::unique_ptr<FakeCards> cards;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<Engine> engine;
    // Owned by the main window; it dangles once form is reset and is set again by the next
    // start().
    Tsettings* settings = nullptr;
};

// setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice; emitting
// it makes code listening for that signal run as if the item had been picked by hand.
void pick(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

}  // namespace

// ---- Tsettings -------------------------------------------------------------

TEST_F(SettingsTest, FilledFromTheSettingsAndPagesFollowTheTree) {
    // Each tweaked option has a matching control check below; splitinterval 5 is expected to show
    // as "1 Hour" in the interval box.
    start(3, false, [](config& c) {
        c.columns = 2;
        c.cleanupdays = 30;
        c.cleanupminfreemb = 500;
        c.cleanupmaxgb = 3;
        c.overlap = 7;
        c.splitinterval = 5;
        c.timealign = true;
        c.normalize = true;
        c.mask = "%name%-%hh%";
    });
    EXPECT_EQ(settings->windowTitle(), "Settings");
    EXPECT_EQ(settings->path->text().toStdString(), cfg.outpath);
    EXPECT_EQ(settings->col->currentText(), "Two Columns");
    EXPECT_EQ(settings->cleanuptime->value(), 30);
    EXPECT_EQ(settings->cleanupminfree->value(), 500);
    EXPECT_EQ(settings->cleanupmaxgb->value(), 3);
    EXPECT_EQ(settings->overlaptime->value(), 7);
    EXPECT_EQ(settings->interval->currentText(), "1 Hour");
    EXPECT_EQ(settings->srate->currentText(), "44100");
    EXPECT_TRUE(settings->timealign->isChecked());
    EXPECT_TRUE(settings->Normalize->isChecked());
    EXPECT_EQ(settings->namingformat->text(), "%name%-%hh%");
    // The format line is built from the stored WAV format and the rate, in the same text shown
    // after a rate or codec change.
    EXPECT_EQ(settings->fname->text(), "WAV PCM  44.100 kHz, 16 Bit, Mono");
    ASSERT_EQ(settings->chlist->count(), 3);
    // List rows read "[name]  Card c : in n", with the input number as stored in the row; the
    // tooltip repeats the text.
    EXPECT_EQ(settings->chlist->item(1)->text(), "[Ch1]  Card 0 : in 1");
    EXPECT_EQ(settings->chlist->item(1)->toolTip(), "[Ch1]  Card 0 : in 1");
    // No row is selected when the dialog is filled, so Remove and Properties stay disabled until
    // one is; selecting row 0 enables Remove.
    EXPECT_FALSE(settings->RemoveButton->isEnabled());
    EXPECT_FALSE(settings->PropertiesButton->isEnabled());
    settings->chlist->setCurrentRow(0);
    EXPECT_TRUE(settings->RemoveButton->isEnabled());
    // Only the prefix and the edition suffix of the title are fixed; the version in between is not
    // checked.
    EXPECT_TRUE(form->windowTitle().startsWith("Tarnwick KORD "));
    EXPECT_TRUE(form->windowTitle().endsWith(" (ASIO)"));

    const char* titles[] = {"Select common program options", "Add, remove or change channel properties",
                            "Select recording format and compression options",
                            "Select when alarms are raised and who hears of them",
                            "About Tarnwick KORD System"};
    // Going from the last item down makes every step a change of the current item, the first page
    // included at the end; each page must bring its own banner text.
    for (int i = 4; i >= 0; --i) {
        settings->tree->setCurrentItem(settings->tree->topLevelItem(i));
        EXPECT_EQ(settings->book->currentIndex(), i);
        EXPECT_EQ(settings->banner->text(), titles[i]);
    }
    settings->showPage(Tsettings::About);
    EXPECT_EQ(settings->editionLabel->text(), "KORD ASIO Edition");
    EXPECT_TRUE(settings->versionLabel->text().startsWith("Version: "));
    // The description only has to be present; its wording is not checked.
    EXPECT_FALSE(settings->descriptionLabel->text().isEmpty());
    // About points to the help installed with the program, no web site.
    EXPECT_TRUE(settings->helpLabel->text().contains("/help/index.html"))
        << settings->helpLabel->text().toStdString();
    EXPECT_FALSE(settings->helpLabel->text().contains("http"));
}

// The sample rate resets the MP3 mode to constant at the new list's highest
// rate, and a compressed WAV format to PCM mono at the new rate; the recorder
// takes the rate on "&Ok".
TEST_F(SettingsTest, SampleRateChangeResetsTheFormats) {
    // rateIndex is a position in the rate list, not a rate in Hz; the texts are what the format
    // line must show for MP3 and then for WAV at that rate.
    struct Case {
        int rateIndex;
        const char* mp3Text;
        const char* wavText;
    } cases[] = {
        {3, "MP3 Mode: CBR; Bitrate: 160 Kb/s; CRC Enabled;", "WAV PCM  22.050 kHz, 16 Bit, Mono"},
        {0, "MP3 Mode: CBR; Bitrate: 128 Kb/s; CRC Enabled;", "WAV PCM  8.000 kHz, 16 Bit, Mono"},
        {5, "MP3 Mode: CBR; Bitrate: 320 Kb/s; CRC Enabled;", "WAV PCM  44.100 kHz, 16 Bit, Mono"},
    };
    start(1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rateIndex);
        config next = cfg;
        next.codec = Codec::Mp3;
        // Each case starts from the average mode and a non-zero bit rate, so a reset to constant
        // mode with bit rate index 0 is visible.
        next.mp3 = {2, 3, 4, 6, 5, true};  // average bit rate
        // The last entry of the format list for the rate in use, so the WAV side starts on a
        // format the rate change has to replace.
        next.format = codecs::formatlist(cfgRate()).entries.back().format;
        // Applied to the recorder directly, without the dialog, so the dialog reads these values
        // when shown; the rate from the previous case is kept.
        engine->setOptions(next);
        const int rateBefore = cfg.samplerate;
        settings->show();
        // MP3 is chosen before the rate so the rate change has an MP3 setting to reset; switching
        // back to WAV afterwards shows the WAV format chosen for the new rate.
        pick(settings->codecbox, 1);
        pick(settings->srate, k.rateIndex);
        EXPECT_EQ(settings->fname->text(), k.mp3Text);
        pick(settings->codecbox, 0);
        EXPECT_EQ(settings->fname->text(), k.wavText);
        // The rate stays as it was until Ok, even though the dialog already shows the new lists.
        EXPECT_EQ(cfg.samplerate, rateBefore);  // nothing before Ok
        settings->OkButton->click();
        // cfg.samplerate holds the list index; ratetable turns it into Hz for the format check.
        EXPECT_EQ(cfg.samplerate, k.rateIndex);
        // Mode 0 with bit rate index 0 is constant bit rate at the top of the new list, for
        // example 320 Kb/s at index 5, as the MP3 text shows.
        EXPECT_EQ(cfg.mp3.mp3mode, 0);
        EXPECT_EQ(cfg.mp3.bitrate, 0);
        // WAV is stored because it was the last codec picked before Ok.
        EXPECT_EQ(cfg.codec, Codec::Wav);
        EXPECT_EQ(cfg.format.fx.nSamplesPerSec,
                  static_cast<uint32_t>(ratetable[static_cast<size_t>(k.rateIndex)]));
    }
}

TEST_F(SettingsTest, ControlsTakeEffectOnOk) {
    start(3);
    // With one column, each later panel sits below this one, which the check before Ok confirms.
    const int y0 = panel(0).mapTo(form.get(), QPoint()).y();
    settings->show();
    // Index 2 of the column box means three columns, so after Ok panels 1 and 2 move up to panel
    // 0's row.
    pick(settings->col, 2);
    // Each click toggles a box that starts unchecked, since the fixture config leaves these
    // options off.
    settings->stayontopbox->click();
    settings->Normalize->click();
    settings->timealign->click();
    settings->agc->click();
    pick(settings->interval, 0);
    settings->startup->click();
    // Nothing yet: not the panels, the window, the options or the desktop.
    EXPECT_EQ(cfg.columns, 1);
    EXPECT_GT(panel(1).mapTo(form.get(), QPoint()).y(), y0);
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(cfg.normalize);
    EXPECT_FALSE(cfg.agc);
    // Split interval 4 is the value in effect before Ok; index 0 picked above must not reach the
    // writers yet.
    EXPECT_EQ(cfgOptions().splitinterval, 4);
    EXPECT_FALSE(isautorun());

    settings->OkButton->click();
    EXPECT_EQ(cfg.columns, 3);
    // Three columns and three channels: all panels share the first row.
    for (int i = 1; i < 3; ++i) EXPECT_EQ(panel(i).mapTo(form.get(), QPoint()).y(), y0) << i;
    EXPECT_TRUE(cfg.stayontop);
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(cfg.normalize);
    EXPECT_TRUE(cfg.timealign);
    EXPECT_TRUE(cfg.agc);
    EXPECT_EQ(cfg.splitinterval, 0);
    EXPECT_EQ(cfgOptions().splitinterval, 0);  // what the writers read
    // The autostart entry is a file under the redirected XDG_CONFIG_HOME, so it is checked both
    // through isautorun() and on disk.
    EXPECT_TRUE(isautorun());
    EXPECT_TRUE(fs::exists(autorunEntryPath()));

    // Opening again shows the entry as it is now.
    setautorun(false);
    settings->show();
    processEvents();
    EXPECT_FALSE(settings->startup->isChecked());
    // A second click turns stay-on-top off again, and Ok must clear the window flag, not only set
    // it.
    settings->stayontopbox->click();
    settings->OkButton->click();
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(SettingsTest, OkStoresTheLastValuesAndSaves) {
    start(1);
    settings->show();
    settings->cleanuptime->setValue(12);
    settings->cleanupminfree->setValue(750);
    settings->cleanupmaxgb->setValue(40);
    settings->overlaptime->setValue(9);
    settings->startrecording->setChecked(true);
    // 100 is the cleanup age in the fixture config; the spin box change must not reach cfg yet.
    EXPECT_EQ(cfg.cleanupdays, 100);  // nothing before Ok
    settings->OkButton->click();
    EXPECT_EQ(cfg.cleanupdays, 12);
    EXPECT_EQ(cfg.overlap, 9);
    EXPECT_TRUE(cfg.autostart);
    // Reading the file into a fresh config shows that Ok saved these values, not only kept them in
    // memory.
    config saved;
    loadconfig(saved);
    EXPECT_EQ(saved.cleanupdays, 12);
    EXPECT_EQ(saved.cleanupminfreemb, 750);
    EXPECT_EQ(saved.cleanupmaxgb, 40);
    EXPECT_EQ(saved.overlap, 9);
    EXPECT_TRUE(saved.autostart);

    // A save that fails says so and the dialog still closes.
    fs::create_directory(cfg.basepath + "config.xml.tmp");
    settings->show();
    DialogScript script;
    // One close step for the error box that the failed save brings up.
    script.closeIt();
    settings->OkButton->click();
    processEvents();
    EXPECT_TRUE(script.shown.value(0).startsWith("QMessageBox: Could not save settings: "))
        << script.shown.join("|").toStdString();
    EXPECT_FALSE(settings->isVisible());
    // Removed so that later saves, including the fixture's, can succeed.
    fs::remove(cfg.basepath + "config.xml.tmp");
}

// Cancel leaves the settings file and the running recorder as they were
// before the dialog opened; Ok applies the same change and saves it. One case
// per kind of change, through the settings dialog and the dialogs it opens.
TEST_F(SettingsTest, CancelChangesNothingOkAppliesAndSaves) {
    // Created once before all cases and captured by reference in the folder case, so it must
    // outlive the loop.
    const std::string moved = recFolder("moved");
    // change runs twice per case, once before Cancel and once before Ok; applied is checked
    // against cfg and against the file reread from disk.
    struct Case {
        const char* name;
        std::function<void(SettingsTest&)> change;    // with the dialog open
        std::function<void(const config&)> applied;   // the settings after Ok
        std::function<void(SettingsTest&)> recorder;  // the recorder after Ok
    };
    const Case cases[] = {
        {"channel added",
         [](SettingsTest& t) {
             DialogScript script;
             t.channelDialog(
                 -1, [](Tchannelform& f) { f.chname->setText("Added"); }, script);
         },
         [](const config& c) {
             ASSERT_EQ(c.chcount, 3);
             EXPECT_EQ(c.channels[2].name, "Added");
         },
         [](SettingsTest& t) {
             ASSERT_EQ(t.engine->channelCount(), 3);
             EXPECT_EQ(t.engine->channelAt(2).chname, "Added");
             EXPECT_EQ(t.form->displaylist().size(), 3u);
         }},
        {"channel removed",
         [](SettingsTest& t) {
             // Removing row 0 moves "Ch1" to index 0 in both the settings and the recorder.
             t.settings->chlist->setCurrentRow(0);
             t.settings->RemoveButton->click();
         },
         [](const config& c) {
             ASSERT_EQ(c.chcount, 1);
             EXPECT_EQ(c.channels[0].name, "Ch1");
         },
         [](SettingsTest& t) {
             ASSERT_EQ(t.engine->channelCount(), 1);
             EXPECT_EQ(t.engine->channelAt(0).chname, "Ch1");
         }},
        {"channel renamed and made voice-activated",
         [](SettingsTest& t) {
             DialogScript script;
             t.channelDialog(
                 1,
                 [](Tchannelform& f) {
                     f.chname->setText("Renamed");
                     f.voxmode->setChecked(true);
                     f.voxlevel->setValue(10);
                 },
                 script);
         },
         [](const config& c) {
             EXPECT_EQ(c.channels[1].name, "Renamed");
             // Checking the voice-activated box stores mode 0; manual mode is stored as 1, as
             // EditingAChannel shows.
             EXPECT_EQ(c.channels[1].mode, 0);
         },
         [](SettingsTest& t) {
             EXPECT_EQ(t.engine->channelAt(1).chname, "Renamed");
             EXPECT_EQ(t.engine->channelAt(1).voxmode, 0);
             // The expected threshold, 3277, equals 10 percent of 32768 rounded to the nearest
             // whole number, for a level of 10.
             EXPECT_EQ(t.engine->channelAt(1).threshold.load(), 3277);
             EXPECT_EQ(t.panel(1).title(), "Renamed");
         }},
        {"codec and cleanup days",
         [](SettingsTest& t) {
             // Index 1 of the codec box is MP3.
             pick(t.settings->codecbox, 1);
             t.settings->cleanuptime->setValue(7);
         },
         [](const config& c) {
             EXPECT_EQ(c.codec, Codec::Mp3);
             EXPECT_EQ(c.cleanupdays, 7);
         },
         [](SettingsTest&) {
             EXPECT_EQ(cfgOptions().codec, Codec::Mp3);
             EXPECT_EQ(cfgOptions().cleanupdays, 7);
         }},
        {"WAV format",
         [](SettingsTest& t) {
             DialogScript script;
             // The format list is scripted before the click that opens it; the last entry starting
             // with "CCITT A-Law" is selected before Ok.
             script.then([](QDialog* d) {
                 auto* f = qobject_cast<TACMFormatForm*>(d);
                 ASSERT_NE(f, nullptr);
                 for (int i = 0; i < f->ListBox1->count(); ++i)
                     if (f->ListBox1->item(i)->text().startsWith("CCITT A-Law\t"))
                         f->ListBox1->setCurrentRow(i);
                 f->OkButton->click();
             });
             t.settings->compressor->click();
         },
         [](const config& c) { EXPECT_EQ(c.format.fx.wFormatTag, WAVE_FORMAT_ALAW); },
         [](SettingsTest&) { EXPECT_EQ(cfgOptions().format.fx.wFormatTag, WAVE_FORMAT_ALAW); }},
        {"sample rate", [](SettingsTest& t) { pick(t.settings->srate, 1); },
         [](const config& c) { EXPECT_EQ(c.samplerate, 1); },
         [](SettingsTest&) { EXPECT_EQ(cfgRate(), 11025); }},
        {"default folder",
         [&moved](SettingsTest& t) {
             // Replaces the folder dialog with a function that returns the chosen folder at once;
             // the fixture and the loop clear it again.
             setFolderBrowser([&moved](QWidget*, const QString&) { return QString::fromStdString(moved); });
             t.settings->pathBrowse->click();
         },
         [&moved](const config& c) {
             EXPECT_EQ(c.outpath, moved);
             // Channel 0's folder was the old default, so it follows the new one.
             EXPECT_EQ(c.channels[0].folder, moved);
         },
         [&moved](SettingsTest& t) { EXPECT_EQ(t.engine->channelAt(0).mypath, moved); }},
        {"columns and naming mask",
         [](SettingsTest& t) {
             // Index 1 of the column box is two columns; the naming dialog is not modal, so the
             // click returns and its field can be filled straight away.
             pick(t.settings->col, 1);
             t.settings->ChangeFormatButton->click();
             t.settings->namingrules->dexpression->setText("%name%-%hh%");
             t.settings->namingrules->OkButton->click();
         },
         [](const config& c) {
             EXPECT_EQ(c.columns, 2);
             EXPECT_EQ(c.mask, "%name%-%hh%");
         },
         [](SettingsTest& t) {
             EXPECT_EQ(cfgOptions().mask, "%name%-%hh%");
             EXPECT_EQ(t.panelPos(1).y(), t.panelPos(0).y());
         }},
    };
    // Each case starts from the same settings: cfg is put back here, and start() saves it, so both
    // memory and file are reset.
    const config baseline = cfg;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        cfg = baseline;
        start(2);
        // Taken after start() and before the dialog opens, as the reference for both the Cancel
        // checks.
        const std::string before = state();
        settings->show();
        processEvents();
        k.change(*this);
        // Every change must stay inside the dialog while it is open, including those made through
        // the dialogs it opens.
        EXPECT_EQ(state(), before) << "changed before Ok";
        settings->CancelButton->click();
        processEvents();
        EXPECT_EQ(state(), before) << "changed by Cancel";
        // After Cancel the list shows the two starting rows again, whatever the change added or
        // removed.
        EXPECT_EQ(settings->chlist->count(), 2);

        settings->show();
        processEvents();
        // The same change is made a second time, which only works if Cancel put the dialog back to
        // its starting rows and values.
        k.change(*this);
        settings->OkButton->click();
        processEvents();
        EXPECT_FALSE(settings->isVisible());
        k.applied(cfg);
        config saved;
        loadconfig(saved);
        // The same checks run on the reloaded file, so an applied change that was never saved
        // fails here.
        k.applied(saved);
        k.recorder(*this);
        EXPECT_EQ(settings->chlist->count(), cfg.chcount);
        // Cleared before stop() because the folder case's browser captures a local of this test.
        setFolderBrowser(nullptr);
        stop();
    }
}

// A channel dialog opened on its own (a panel's "Options", "Add channel...")
// applies at once on Ok; its Cancel changes nothing, not even the mixer line
// and volume it tried on the card.
TEST_F(SettingsTest, ChannelDialogOnItsOwnCancelsAndAppliesAtOnce) {
    // The channel's card has a mixer, so the dialog can change the card's line and volume while it
    // is open.
    start(1, true);
    TCaptureDevice* card = cards->capture(0);
    // The card's line and volumes before the dialog, for checking that Cancel restores them.
    const int line = card->selectedline;
    const int left = card->leftvolume, right = card->rightvolume;
    const std::string before = state();
    DialogScript script;
    script.then([&](QDialog* d) {
        auto& f = *qobject_cast<Tchannelform*>(d);
        f.chname->setText("Other");
        pick(f.mixerline, 2);
        f.volumebar->setValue(12000);
        EXPECT_EQ(card->leftvolume, 12000);  // heard at once
        f.CancelButton->click();
    });
    // A panel's Options button opens the channel dialog on its own for that channel, without the
    // settings dialog.
    panel(0).setbutton();
    // Confirms the scripted step ran, so the checks after it are not passing on a dialog that
    // never opened.
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(state(), before);
    EXPECT_EQ(card->selectedline, line);
    EXPECT_EQ(card->leftvolume, left);
    EXPECT_EQ(card->rightvolume, right);

    DialogScript add;
    add.then([](QDialog* d) {
        auto& f = *qobject_cast<Tchannelform*>(d);
        f.chname->setText("Booth");
        f.OkButton->click();
    });
    // "Add channel..." opens the dialog in add mode; Ok there applies and saves without any
    // settings-dialog Ok.
    form->Action1->trigger();
    EXPECT_TRUE(add.finished());
    ASSERT_EQ(engine->channelCount(), 2);
    config saved;
    loadconfig(saved);
    EXPECT_EQ(saved.chcount, 2);
    EXPECT_EQ(saved.channels[1].name, "Booth");
}

// Channels whose folder is the old default follow a new default; one with a
// folder of its own keeps it. A folder KORD cannot use changes nothing.
TEST_F(SettingsTest, DefaultFolderBrowse) {
    const std::string own = recFolder("own");
    start(2, false, [&](config& c) { c.channels[1].folder = own; });
    const std::string moved = recFolder("moved");
    // An empty choice is how the browser reports cancel; a missing folder is refused with a
    // message; only the existing folder is taken.
    struct Case {
        std::string chosen;
        bool taken;
    } cases[] = {
        {"", false},                           // cancelled
        {sandbox.root() + "/missing", false},  // does not exist
        {moved, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.chosen);
        const std::string before = cfg.outpath;
        // The browser must open on the current default; it captures k and before by reference and
        // is replaced before the next case.
        setFolderBrowser([&](QWidget*, const QString& start) {
            EXPECT_EQ(start.toStdString(), before);
            return QString::fromStdString(k.chosen);
        });
        settings->show();
        DialogScript script;
        // One close step for the refusal message; cases without a message leave it unused, which
        // the count below checks.
        script.closeIt();
        settings->pathBrowse->click();
        processEvents();
        EXPECT_EQ(settings->path->text().toStdString(), k.taken ? k.chosen : before);
        settings->OkButton->click();
        EXPECT_EQ(cfg.outpath, k.taken ? k.chosen : before);
        // Channel 0 follows the default in every case, while channel 1 keeps its own folder even
        // when the default moves.
        EXPECT_EQ(cfg.channels[0].folder, cfg.outpath);
        EXPECT_EQ(engine->channelAt(0).mypath, cfg.outpath);
        EXPECT_EQ(cfg.channels[1].folder, own);
        EXPECT_EQ(engine->channelAt(1).mypath, own);
        // Only a non-empty choice that is refused shows a message; a cancelled browse says
        // nothing.
        EXPECT_EQ(script.shown.size(), !k.taken && !k.chosen.empty() ? 1 : 0);
    }
}

// Removing the first of three: the others move up in the list, the table and
// the panels, and their status lines still reach their own panels.
TEST_F(SettingsTest, RemovingTheFirstOfThree) {
    start(3);
    settings->show();
    settings->chlist->setCurrentRow(0);
    settings->RemoveButton->click();
    ASSERT_EQ(settings->chlist->count(), 2);
    EXPECT_EQ(settings->chlist->item(0)->text(), "[Ch1]  Card 0 : in 1");
    EXPECT_EQ(settings->chlist->item(1)->text(), "[Ch2]  Card 0 : in 2");
    // After a removal no row is selected, so Remove is disabled again.
    EXPECT_FALSE(settings->RemoveButton->isEnabled());
    EXPECT_EQ(cfg.chcount, 3);  // until Ok
    settings->OkButton->click();
    EXPECT_EQ(cfg.chcount, 2);
    EXPECT_EQ(cfg.channels[0].name, "Ch1");
    ASSERT_EQ(form->displaylist().size(), 2u);
    EXPECT_EQ(panel(0).title(), "Ch1");
    // The panel that showed "Ch2" is now number 1, so status messages for channel 1 reach it.
    EXPECT_EQ(panel(1).int_id, 1);

    // Arming index 1 posts a status tagged with that number; the dispatcher delivers it, and only
    // the renumbered panel must show it.
    engine->arm(1);  // posts its status with its new number
    dispatcher().processMessages();
    EXPECT_EQ(panel(1).lbl->text(), "Status: Recording");
    EXPECT_EQ(panel(0).lbl->text(), "Status: Idle");
    // Disarmed so the channel is idle before the fixture stops the recorder.
    engine->disarm(1);
}

// "Codec Settings..." in WAV mode: the chosen format; cancelling the list
// keeps the format as it was; a format that cannot be fed from PCM is refused
// with a warning and the list shown again.
TEST_F(SettingsTest, WavFormatChoice) {
    start(1);
    // Builds a script step that selects the last entry with the wanted format name and channel
    // count; any tag other than A-Law means IMA ADPCM. Ok is clicked even if nothing matched.
    auto choose = [](uint16_t tag, int channels) {
        return [tag, channels](QDialog* d) {
            auto* f = qobject_cast<TACMFormatForm*>(d);
            ASSERT_NE(f, nullptr);
            for (int i = 0; i < f->ListBox1->count(); ++i) {
                const QString text = f->ListBox1->item(i)->text();
                if (text.startsWith(tag == WAVE_FORMAT_ALAW ? "CCITT A-Law\t" : "IMA ADPCM\t") &&
                    text.contains(channels == 1 ? "Mono" : "Stereo"))
                    f->ListBox1->setCurrentRow(i);
            }
            f->OkButton->click();
        };
    };
    settings->show();
    {
        DialogScript script;
        script.then(choose(WAVE_FORMAT_ALAW, 2));
        settings->compressor->click();
        // The format line shows the choice as soon as the list closes, before the settings Ok.
        EXPECT_EQ(settings->fname->text(), "WAV CCITT A-Law  44.100 kHz, 8 Bit, Stereo");
        settings->OkButton->click();
        EXPECT_EQ(cfg.format.fx.wFormatTag, WAVE_FORMAT_ALAW);
        EXPECT_EQ(cfg.format.fx.nChannels, 2);
        EXPECT_EQ(cfgOptions().format.fx.wFormatTag, WAVE_FORMAT_ALAW);
    }
    {
        // The list opens on the format in use; cancelling it keeps that.
        settings->show();
        DialogScript script;
        script.then([](QDialog* d) {
            auto* f = qobject_cast<TACMFormatForm*>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(f->ListBox1->currentItem()->text().startsWith("CCITT A-Law\t"));
            EXPECT_TRUE(f->ListBox1->currentItem()->text().contains("Stereo"));
            f->CancelButton->click();
        });
        settings->compressor->click();
        EXPECT_EQ(settings->fname->text(), "WAV CCITT A-Law  44.100 kHz, 8 Bit, Stereo");
        settings->OkButton->click();
        EXPECT_EQ(cfg.format.fx.wFormatTag, WAVE_FORMAT_ALAW);
        EXPECT_EQ(cfg.format.fx.nChannels, 2);
    }
    {
        // The stored format is one no codec here writes; confirming the list
        // without a selection keeps it as the candidate, which is refused.
        config next = cfg;
        // Put into the recorder directly, so the dialog opens with a stored format the list has no
        // entry for.
        next.format.fx.wFormatTag = 0x7777;
        engine->setOptions(next);
        settings->show();
        DialogScript script;
        // The list is shown twice: first confirmed with no selection, which brings the warning,
        // then answered with IMA ADPCM mono; the script handles the three dialogs in that order.
        script
            .then([](QDialog* d) {
                auto* f = qobject_cast<TACMFormatForm*>(d);
                ASSERT_NE(f, nullptr);
                f->ListBox1->setCurrentRow(-1);
                f->OkButton->click();
            })
            .closeIt()  // the warning
            .then(choose(WAVE_FORMAT_IMA_ADPCM, 1));
        settings->compressor->click();
        ASSERT_EQ(script.shown.size(), 3);
        // The second dialog shown is the warning; the third is the list again.
        EXPECT_EQ(script.shown[1], "QMessageBox: Warning: This format not support real-time compression!");
        settings->OkButton->click();
        EXPECT_EQ(cfg.format.fx.wFormatTag, WAVE_FORMAT_IMA_ADPCM);
        EXPECT_EQ(cfg.format.fx.nChannels, 1);
    }
}

TEST_F(SettingsTest, Mp3Choice) {
    start(1);
    settings->show();
    // MP3 is chosen first so the codec settings button opens the MP3 options.
    pick(settings->codecbox, 1);
    struct Case {
        int mode;
        std::function<void(TMP3Options&)> set;
        opt want;
        const char* text;
    } cases[] = {
        {0,
         [](TMP3Options& o) { o.cbitrate->setCurrentIndex(5); },
         {0, 0, 5, 5, 5, false},
         "MP3 Mode: CBR; Bitrate: 128 Kb/s; CRC Disabled;"},
        {1,
         [](TMP3Options& o) {
             o.vminbitrate->setCurrentIndex(9);
             o.vmaxbitrate->setCurrentIndex(2);
             o.vquality->setValue(3);
         },
         {1, 2, 9, 5, 3, false},
         "MP3 Mode: VBR; Quality: 3; CRC Disabled;"},
        {2,
         [](TMP3Options& o) {
             o.aminbitrate->setCurrentIndex(10);
             o.atbitrate->setCurrentIndex(6);
             o.amaxbitrate->setCurrentIndex(1);
         },
         {2, 1, 10, 6, 3, false},
         "MP3 Mode: ABR; Average Bitrate: 112 Kb/s; CRC Disabled;"},
    };
    // Each case picks a mode, checks that the page follows the mode's index, sets that page's
    // boxes, turns CRC off and confirms.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        DialogScript script;
        script.then([&](QDialog* d) {
            auto* o = qobject_cast<TMP3Options*>(d);
            ASSERT_NE(o, nullptr);
            o->mp3mode->setCurrentIndex(k.mode);
            // The pages are in the same order as the modes, so the page index equals the mode.
            EXPECT_EQ(o->pages->currentIndex(), k.mode);
            k.set(*o);
            o->crc->setChecked(false);
            o->OkButton->click();
        });
        settings->compressor->click();
        // The dialog's pending options, not yet applied; they hold what the MP3 dialog returned.
        const opt& got = settings->pending()->next().mp3;
        EXPECT_EQ(got.mp3mode, k.want.mp3mode);
        EXPECT_EQ(got.bitrate, k.want.bitrate);
        EXPECT_EQ(got.vbrmax, k.want.vbrmax);
        EXPECT_EQ(got.avgbitrate, k.want.avgbitrate);
        EXPECT_EQ(got.vbrquality, k.want.vbrquality);
        EXPECT_FALSE(got.mp3crc);
        EXPECT_EQ(settings->fname->text(), k.text);
    }
    // Cancel in the MP3 dialog changes nothing.
    DialogScript script;
    script.then([](QDialog* d) {
        auto* o = qobject_cast<TMP3Options*>(d);
        o->mp3mode->setCurrentIndex(0);
        o->CancelButton->click();
    });
    settings->compressor->click();
    // Cancelled, so the mode stays at 2 from the last case.
    EXPECT_EQ(settings->pending()->next().mp3.mp3mode, 2);
    settings->OkButton->click();
    EXPECT_EQ(cfg.codec, Codec::Mp3);
    EXPECT_EQ(cfg.mp3.mp3mode, 2);
    // 6 is the average bit rate index set in the ABR case, kept through the cancelled dialog and
    // stored on Ok.
    EXPECT_EQ(cfg.mp3.avgbitrate, 6);
    EXPECT_FALSE(cfg.mp3.mp3crc);
}

// FLAC and Opus: each offers its own option, the other's stays as it was;
// cancelling changes nothing; Ok stores the codec and both options.
TEST_F(SettingsTest, FlacAndOpusChoice) {
    start(1);
    settings->show();
    struct Case {
        Codec codec;
        std::function<void(TFlacOpusOptions&)> set;
        flacopusopt want;
        const char* text;
    } cases[] = {
        {Codec::Flac, [](TFlacOpusOptions& o) { o.flaclevel->setValue(8); }, {8, kOpusKbpsDefault},
         "FLAC Compression Level: 8;"},
        {Codec::Opus, [](TFlacOpusOptions& o) { o.opuskbps->setValue(48); }, {8, 48}, "Opus Bitrate: 48 Kb/s;"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(codecNumber(k.codec));
        // codecNumber of a codec is its index in the codec box.
        pick(settings->codecbox, codecNumber(k.codec));
        DialogScript script;
        script.then([&](QDialog* d) {
            auto* o = qobject_cast<TFlacOpusOptions*>(d);
            ASSERT_NE(o, nullptr);
            // isVisibleTo checks against the options dialog itself, so the result does not depend
            // on whether the dialog is on screen.
            EXPECT_EQ(o->flaclevel->isVisibleTo(o), k.codec == Codec::Flac);
            EXPECT_EQ(o->opuskbps->isVisibleTo(o), k.codec == Codec::Opus);
            k.set(*o);
            o->OkButton->click();
        });
        settings->compressor->click();
        const flacopusopt& got = settings->pending()->next().flacopus;
        EXPECT_EQ(got.flaclevel, k.want.flaclevel);
        EXPECT_EQ(got.opuskbps, k.want.opuskbps);
        EXPECT_EQ(settings->fname->text(), k.text);
    }
    DialogScript script;
    script.then([](QDialog* d) {
        auto* o = qobject_cast<TFlacOpusOptions*>(d);
        // 300 is typed and then cancelled; the Opus value from the last case, 48, must stay.
        o->opuskbps->setValue(300);
        o->CancelButton->click();
    });
    settings->compressor->click();
    EXPECT_EQ(settings->pending()->next().flacopus.opuskbps, 48);
    settings->OkButton->click();
    EXPECT_EQ(cfg.codec, Codec::Opus);
    EXPECT_EQ(cfg.flacopus.flaclevel, 8);
    EXPECT_EQ(cfg.flacopus.opuskbps, 48);
}

// ---- TMP3Options -----------------------------------------------------------

TEST(Mp3OptionsDialog, ListsPerRateAndTheStoredPage) {
    // Widgets need a QApplication, which this standalone test makes sure of.
    ensureApp();
    TMP3Options o;
    struct Case {
        int rate;
        const char* first;
        const char* last;
        int count;
    } cases[] = {{44100, "320", "32", 14}, {22050, "160", "8", 14}, {11025, "128", "8", 12}};
    for (const Case& k : cases) {
        // Prepare fills all six boxes from the same list and selects the first entry in each.
        o.prepare(k.rate);
        for (QComboBox* b :
             {o.cbitrate, o.vminbitrate, o.vmaxbitrate, o.aminbitrate, o.atbitrate, o.amaxbitrate}) {
            ASSERT_EQ(b->count(), k.count) << k.rate;
            EXPECT_EQ(b->itemText(0), k.first);
            EXPECT_EQ(b->itemText(b->count() - 1), k.last);
            EXPECT_EQ(b->currentIndex(), 0);
        }
    }
    // Average bit rate stored: the "abr" page with its three values; the
    // other pages stay at their first entries.
    o.FormShow({2, 3, 8, 5, 4, false}, 44100);
    EXPECT_EQ(o.pages->currentWidget()->objectName(), "abr");
    EXPECT_EQ(o.mp3mode->currentText(), "Avarage Bitrate (ABR)");
    EXPECT_EQ(o.aminbitrate->currentText(), "80");
    EXPECT_EQ(o.atbitrate->currentText(), "128");
    EXPECT_EQ(o.amaxbitrate->currentText(), "192");
    EXPECT_EQ(o.cbitrate->currentIndex(), 0);
    EXPECT_FALSE(o.crc->isChecked());
    // An index beyond the list (a 14-entry index at 8000 Hz) leaves the first.
    o.FormShow({0, 0, 13, 5, 4, true}, 8000);
    EXPECT_EQ(o.cbitrate->currentText(), "128");
}

// ---- TACMFormatForm ----------------------------------------------------------

TEST(FormatListDialog, EntriesSelectionAndResult) {
    ensureApp();
    TACMFormatForm f;
    // Fills the list for 22050 Hz and selects PCM mono at that rate.
    f.init(22050);
    ASSERT_GT(f.ListBox1->count(), 4);
    // Entries are tab-separated: format name, rate with bits and channels, data rate.
    EXPECT_EQ(f.ListBox1->currentItem()->text(), "PCM\t22.050 kHz, 16 Bit, Mono\t43 kb/sec");
    // GSM 6.10 takes mono at 8000 Hz only: one entry, at its own rate.
    EXPECT_EQ(f.ListBox1->findItems("GSM 6.10\t", Qt::MatchStartsWith).size(), 1);
    EXPECT_TRUE(f.ListBox1->findItems("GSM 6.10\t8.000 kHz", Qt::MatchStartsWith).size() == 1);
    // The last MS ADPCM entry, which the checks below expect to be stereo; it is selected by its
    // exact text.
    const QString wanted = f.ListBox1->findItems("MS ADPCM\t", Qt::MatchStartsWith).last()->text();
    f.ListBox1->setCurrentItem(f.ListBox1->findItems(wanted, Qt::MatchExactly).first());
    f.show();
    // Ok copies the selected entry into f.format and clears the list when the dialog closes.
    f.OkButton->click();
    EXPECT_EQ(f.format.fx.wFormatTag, WAVE_FORMAT_ADPCM);
    EXPECT_EQ(f.format.fx.nChannels, 2);
    EXPECT_EQ(f.format.fx.cbSize, 32);
    EXPECT_EQ(f.ListBox1->count(), 0);  // the copies go when it closes
}

// ---- Tnamingrules ------------------------------------------------------------

TEST(NamingRulesDialog, ValidationAndTest) {
    ensureApp();
    AppDataSandbox sandbox;
    loadconfig(cfg);
    // Fixes the clock, so the example file name the Test button builds is always the same.
    SimulatedTime time({2006, 8, 8, 22, 15, 7});
    Tnamingrules d;
    std::string stored;
    // Called with the mask only when Ok accepts it; a refused Ok or Cancel leaves stored empty.
    d.onStore = [&](const std::string& m) { stored = m; };
    d.show();
    EXPECT_EQ(d.windowTitle(), "Auto-Name Template");
    EXPECT_EQ(d.dexpression->text().toStdString(), cfg.mask);

    d.dexpression->setText("track-%dd%-%mm%-%yy%_%hh%-%nn%");
    // Test builds a sample name from the mask and the clock into the label and does not store the
    // mask.
    d.TestButton->click();
    EXPECT_EQ(d.Label4->text(), "For example: track-08-aug-2006_22-15.mp3");

    const QString illegal =
        "QMessageBox: Auto-Name Template: File name contain one of illegal symbols: /,:,*,?,\",<,>,|. Please "
        "correct your input.";
    const QString noName =
        "QMessageBox: Auto-Name Template: Naming rule should contain at least channel name %name% variable. "
        "Please correct your input.";
    // An empty message means the mask is accepted and stored; otherwise the text of the one box
    // expected.
    struct Case {
        const char* mask;
        QString message;  // empty: stored
    } cases[] = {
        {"%yy%-%mn%", noName},
        {"%yy%?", illegal},  // refused with the first message though it also lacks %name%
        {"a/%name%", illegal},
        {"..\\%name%", illegal},  // would leave the recording folder
        {"%yy%\\%mm%\\%name%-%hh%%nn%", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        stored.clear();
        // Shown again because an accepted Ok hides the dialog.
        d.show();
        d.dexpression->setText(k.mask);
        DialogScript script;
        // One close step, used only by the refused cases; accepted ones must show no box at all.
        script.closeIt();
        d.OkButton->click();
        processEvents();
        if (k.message.isEmpty()) {
            EXPECT_EQ(stored, k.mask);
            EXPECT_FALSE(d.isVisible());
            EXPECT_TRUE(script.shown.isEmpty());
        } else {
            EXPECT_EQ(stored, "");
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(script.shown.value(0), k.message);
        }
    }
    stored.clear();
    d.show();
    d.dexpression->setText("%name%x");
    // Cancel hides the dialog without calling onStore.
    d.CancelButton->click();
    EXPECT_EQ(stored, "");
}

TEST_F(SettingsTest, NamingRulesStoreTheMaskForTheRecorder) {
    start(1);
    settings->show();
    settings->ChangeFormatButton->click();
    processEvents();
    ASSERT_TRUE(settings->namingrules->isVisible());
    // Not modal, so the click returns at once and the settings dialog stays usable behind it.
    EXPECT_FALSE(settings->namingrules->isModal());
    settings->namingrules->dexpression->setText("%name%\\%yy%");
    settings->namingrules->OkButton->click();
    // The field in the settings dialog takes the mask at once; cfg and the writers only take it on
    // the settings Ok.
    EXPECT_EQ(settings->namingformat->text(), "%name%\\%yy%");
    settings->OkButton->click();
    EXPECT_EQ(cfg.mask, "%name%\\%yy%");
    EXPECT_EQ(cfgOptions().mask, "%name%\\%yy%");
    EXPECT_EQ(settings->namingformat->text(), "%name%\\%yy%");
}

// ---- Tchannelform ------------------------------------------------------------

TEST_F(SettingsTest, ChannelNameAndFolderRefusals) {
    // Row 0 is called "MIC" so the duplicate checks can try other cases of the same name.
    start(2, false, [](config& c) { c.channels[0].name = "MIC"; });
    const std::string own = recFolder("own");
    // 250 characters, too long for any path built from the name to fit the 260 a descriptor holds.
    const std::string longName(250, 'n');  // no file path of it fits a descriptor
    struct Case {
        int entry;  // -1 add
        const char* name;
        std::string folder;  // empty: the default folder
        QString message;     // empty: accepted
    } cases[] = {
        {-1, "   ", "", "Please enter channel name"},
        {-1, "Mic", "", "Channel with the same name already exists. Please select a different channel name."},
        {1, "mic", "", "Channel with the same name already exists. Please select a different channel name."},
        {-1, "..", "", "Recordings cannot be named"},
        {-1, "Studio", sandbox.root() + "/nowhere", "does not exist"},
        {-1, longName.c_str(), "", "characters, more than the 260 a recording's descriptor holds"},
        {0, "mic", "", ""},        // its own name in another case
        {-1, "Booth  ", own, ""},  // trailing blanks kept
    };
    // The cases run in order and build on each other: row 0 is renamed to "mic", then "Booth  " is
    // added as row 2, which the checks after the loop rely on.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A refused Ok must not change the row count.
        const int before = cfg.chcount;
        DialogScript script;
        const bool stayed = channelDialog(
            k.entry,
            [&](Tchannelform& f) {
                f.chname->setText(k.name);
                (k.folder.empty() ? f.deffolder : f.altfolder)->setChecked(true);
                f.Edit1->setText(QString::fromStdString(k.folder));
            },
            script, k.message.isEmpty() ? 0 : 1);
        EXPECT_EQ(stayed, !k.message.isEmpty());
        if (k.message.isEmpty()) {
            // Accepted: the only dialog shown is the channel dialog itself.
            EXPECT_EQ(script.shown.size(), 1) << script.shown.join("|").toStdString();
        } else {
            ASSERT_EQ(script.shown.size(), 2);
            EXPECT_TRUE(script.shown[1].startsWith("QMessageBox: Input error!: "))
                << script.shown[1].toStdString();
            EXPECT_TRUE(script.shown[1].contains(k.message)) << script.shown[1].toStdString();
            EXPECT_EQ(cfg.chcount, before);
        }
    }
    EXPECT_EQ(cfg.channels[0].name, "mic");
    ASSERT_EQ(cfg.chcount, 3);
    EXPECT_EQ(cfg.channels[2].name, "Booth  ");
    EXPECT_EQ(cfg.channels[2].folder, own);
    EXPECT_EQ(engine->channelAt(2).mypath, own);
    EXPECT_EQ(settings->chlist->item(2)->text(), "[Booth  ]  Card 0 : in 0");
    config saved;
    loadconfig(saved);
    EXPECT_EQ(saved.chcount, 3);
    EXPECT_EQ(saved.channels[2].name, "Booth  ");
}

// In edit mode the dialog shows the selected channel; Ok changes it in place.
TEST_F(SettingsTest, EditingAChannel) {
    const std::string own = recFolder("own");
    start(2, false, [&](config& c) {
        // Row 1 is on card 1 with its own folder and voice activation on; preroll is set
        // afterwards because the brace list does not include it.
        c.channels[1] = {1, 0, "Pair", 32768, own, 0, 40, 7, 3, true};
        c.channels[1].preroll = 4;
    });
    int changes = 0;  // the scheduler's list follows through this
    settings->onChannelsChanged = [&] { ++changes; };
    DialogScript script;
    channelDialog(
        1,
        [&](Tchannelform& f) {
            EXPECT_EQ(f.chname->text(), "Pair");
            EXPECT_EQ(f.card->currentText(), "Card 1");
            EXPECT_EQ(f.StereoModeBox->currentText(), "Stereo Channel");
            // Card 1 has two inputs, so as a stereo channel it offers one pair.
            EXPECT_EQ(f.chan->count(), 1);  // one pair of two inputs
            EXPECT_TRUE(f.altfolder->isChecked());
            EXPECT_EQ(f.Edit1->text().toStdString(), own);
            EXPECT_TRUE(f.voxmode->isChecked());
            EXPECT_EQ(f.voxlevel->value(), 40);
            EXPECT_EQ(f.voxtime->value(), 7);
            EXPECT_EQ(f.deltime->value(), 3);
            EXPECT_EQ(f.preroll->value(), 4);
            EXPECT_TRUE(f.voxlevel->isEnabled());
            EXPECT_TRUE(f.preroll->isEnabled());
            EXPECT_TRUE(f.Edit1->isEnabled());
            // The driver-model cards have no mixer.
            EXPECT_EQ(f.mixerline->count(), 1);
            EXPECT_EQ(f.mixerline->itemText(0), "Not assigned!");
            EXPECT_TRUE(f.mixerline->isHidden());
            EXPECT_TRUE(f.volumebar->isHidden());
            EXPECT_TRUE(f.volumeLabel->isHidden());

            // Switching to card 0 and then to stereo lists card 0's 8 inputs as 4 pairs and
            // selects the first.
            pick(f.card, 0);
            pick(f.StereoModeBox, 1);  // the stereo pairs of card 0
            EXPECT_EQ(f.chan->count(), 4);
            EXPECT_EQ(f.chan->currentIndex(), 0);
            pick(f.chan, 2);
            // Manual mode disables the vox level, delay and preroll controls; the default folder
            // disables the folder field and its browse button.
            f.manualmode->setChecked(true);
            EXPECT_FALSE(f.voxlevel->isEnabled());
            EXPECT_FALSE(f.deltime->isEnabled());
            EXPECT_FALSE(f.preroll->isEnabled());
            f.deffolder->setChecked(true);
            EXPECT_FALSE(f.Edit1->isEnabled());
            EXPECT_FALSE(f.browse->isEnabled());
            f.chname->setText("Desk");
        },
        script);
    const channel& row = cfg.channels[1];
    EXPECT_EQ(row.name, "Desk");
    EXPECT_EQ(row.card, 0);
    EXPECT_TRUE(row.stereo);
    // In stereo mode the stored input number is the pair's index, 2 here, which the list shows as
    // "in 2".
    EXPECT_EQ(row.chnum, 2);
    EXPECT_EQ(row.mode, 1);
    EXPECT_EQ(row.preroll, 4);  // kept for when it is voice-activated again
    EXPECT_EQ(row.folder, cfg.outpath);
    TChannel& ch = engine->channelAt(1);
    EXPECT_EQ(ch.chname, "Desk");
    EXPECT_EQ(ch.voxmode, 1);
    EXPECT_EQ(ch.mypath, cfg.outpath);
    EXPECT_EQ(panel(1).title(), "Desk");
    EXPECT_EQ(settings->chlist->item(1)->text(), "[Desk]  Card 0 : in 2");
    // One accepted Ok calls the channels-changed hook exactly once.
    EXPECT_EQ(changes, 1);
}

// A row whose card is missing (its server not started) shows that card in
// the dialog; Ok keeps it, so the row never moves to the card that has its
// number now, and goes on waiting.
TEST_F(SettingsTest, EditingAChannelWhoseCardIsMissingKeepsItsCard) {
    start(2, false,
          [&](config& c) { c.channels[1] = {0, 3, "Studio B", 32768, c.outpath, 1, 5, 2, 1, false, "JACK"}; });
    ASSERT_EQ(engine->channelAt(1).waitingFor, "card missing: JACK");
    DialogScript script;
    channelDialog(
        1,
        [&](Tchannelform& f) {
            EXPECT_EQ(f.card->currentText(), "JACK (missing)");
            // The two fake cards plus the row's own missing card.
            EXPECT_EQ(f.card->count(), 3);  // the cards there are, and the row's own
            EXPECT_EQ(f.chan->count(), 1);
            f.chname->setText("Studio B2");
        },
        script);
    const channel& row = cfg.channels[1];
    EXPECT_EQ(row.name, "Studio B2");
    EXPECT_EQ(row.cardname, "JACK");
    EXPECT_EQ(row.card, 0);
    EXPECT_EQ(row.chnum, 3);
    // The row stays attached to no card even though card 0 exists.
    EXPECT_EQ(engine->channelAt(1).owner, nullptr);
    EXPECT_EQ(engine->channelAt(1).chname, "Studio B2");
    EXPECT_EQ(engine->channelAt(1).waitingFor, "card missing: JACK");
    // A missing card's row shows its input one-based: stored input 3 reads "input 4".
    EXPECT_EQ(settings->chlist->item(1)->text(), "[Studio B2]  JACK : missing, input 4");
}

// Editing a recording channel stops it first; it does not start again. With
// exit protection a refused password changes nothing.
TEST_F(SettingsTest, EditingARecordingChannelStopsIt) {
    start(2);
    // Starts recording on both channels, so the edit has a recording channel to stop.
    form->StartAllAction->trigger();
    ASSERT_TRUE(engine->channelAt(0).recording);
    // Exit protection with a password makes editing a recording channel ask for it after Ok.
    cfg.password = hashPassword("Secret");
    cfg.protectexit = true;
    {
        DialogScript wrong;
        // A wrong password leaves the channel dialog open, which the helper then cancels; the
        // recording and the name stay as they were.
        EXPECT_TRUE(channelDialog(
            0, [](Tchannelform& f) { f.chname->setText("Renamed"); }, wrong, 0,
            [](DialogScript& s) { s.typePassword("guess"); }));
        EXPECT_TRUE(wrong.finished());
        EXPECT_TRUE(engine->channelAt(0).recording);
        EXPECT_EQ(cfg.channels[0].name, "Ch0");
    }
    DialogScript script;
    channelDialog(
        0, [](Tchannelform& f) { f.chname->setText("Renamed"); }, script, 0,
        [](DialogScript& s) { s.typePassword("Secret"); });
    // cfg keeps no password for the rest of the test.
    cfg.password.clear();
    EXPECT_FALSE(engine->channelAt(0).recording);
    EXPECT_FALSE(panel(0).btn->isChecked());
    EXPECT_EQ(panel(0).lbl->text(), "Status: Idle");
    EXPECT_EQ(cfg.channels[0].name, "Renamed");
    // Only the edited channel stops; channel 1 goes on recording until StopAll.
    EXPECT_TRUE(engine->channelAt(1).recording);  // the other one records on
    form->StopAllAction->trigger();
}

TEST_F(SettingsTest, MixerLinesWhereTheCardHasAMixer) {
    start(1, true);
    // start(1, true) made the cards a MixerCards, so the cast reaches its call counter.
    auto& mixer = static_cast<MixerCards&>(*cards);
    DialogScript script;
    channelDialog(
        0,
        [&](Tchannelform& f) {
            EXPECT_FALSE(f.mixerline->isHidden());
            EXPECT_FALSE(f.volumebar->isHidden());
            ASSERT_EQ(f.mixerline->count(), 3);
            EXPECT_EQ(f.mixerline->itemText(1), "Line");
            pick(f.mixerline, 2);  // Aux: left 3000, right 6000
            EXPECT_EQ(f.volumebar->value(), 3000);
            EXPECT_EQ(cards->capture(0)->selectedline, 2);
            const int sets = mixer.volumeSets;
            f.volumebar->setValue(12000);  // taken by the mixer at once
            EXPECT_EQ(mixer.volumeSets, sets + 1);
            EXPECT_EQ(cards->capture(0)->leftvolume, 12000);
        },
        script);
    // Ok stores the line picked and the volume set while the dialog was open.
    EXPECT_EQ(cfg.mixerline[0], 2);
    EXPECT_EQ(cfg.channels[0].volume, 12000);
}

TEST_F(SettingsTest, AddingUpTo256Channels) {
    // 255 rows, all on input 0, so one more add reaches 256.
    start(255, false, [](config& c) {
        for (int i = 0; i < 255; ++i) c.channels[i].chnum = 0;
    });
    DialogScript script;
    channelDialog(
        -1, [](Tchannelform& f) { f.chname->setText("Last"); }, script);
    EXPECT_EQ(cfg.chcount, 256);
    EXPECT_EQ(form->displaylist().size(), 256u);
    EXPECT_EQ(settings->chlist->count(), 256);
    DialogScript again;
    // A 257th channel is not added; the dialog closes with no message, since no close steps are
    // given.
    channelDialog(
        -1, [](Tchannelform& f) { f.chname->setText("One too many"); }, again);
    EXPECT_EQ(cfg.chcount, 256);  // nothing added, and the dialog closed
    EXPECT_FALSE(chform().isVisible());
    EXPECT_EQ(settings->chlist->count(), 256);
}

// ---- Alarms ------------------------------------------------------------------

TEST(WebhookAddress, OnlyHttpAndHttpsWithAHost) {
    // An empty address means no webhook and is accepted; otherwise only http and https, in any
    // letter case, with a host and no spaces.
    const struct {
        const char* url;
        bool accepted;
    } cases[] = {
        {"", true},  // no webhook
        {"http://127.0.0.1:8080/hook", true},
        {"https://monitor.example/kord?token=abc", true},
        {"HTTPS://Monitor.Example/kord", true},
        {"ftp://monitor.example/kord", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"monitor.example/kord", false},
        {"http://", false},
        {"https:///path-only", false},
        {"https://monitor.example/a b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const QString problem = webhookProblem(c.url);
        EXPECT_EQ(problem.isEmpty(), c.accepted) << problem.toStdString();
        // Every refusal names the two allowed schemes.
        if (!c.accepted) EXPECT_TRUE(problem.contains("http:// or https://"));
    }
}

// The page shows the alarm settings, "&Ok" stores what it shows, "&Cancel"
// drops it; a webhook that is not http or https keeps the dialog open on the
// page with nothing applied.
TEST_F(SettingsTest, AlarmsPageRoundTripsAndRefusesABadWebhook) {
    start(1);
    // Set in cfg after start, in the order silence seconds, silence level, clip seconds, free disk
    // MB, command, webhook; the page reads them when the dialog is shown.
    cfg.alarms = {120, -48, 0, 500, "/usr/bin/logger -t kord", "http://127.0.0.1:9/a"};
    AlarmsPage& page = *settings->alarms;
    settings->show();
    processEvents();
    EXPECT_EQ(page.silenceSeconds->value(), 120);
    EXPECT_EQ(page.silenceDbfs->value(), -48);
    // 0 seconds shows as "Off" in the clip box.
    EXPECT_EQ(page.clipSeconds->text(), "Off");
    EXPECT_EQ(page.diskFreeMB->value(), 500);
    EXPECT_EQ(page.command->text(), "/usr/bin/logger -t kord");
    EXPECT_EQ(page.webhook->text(), "http://127.0.0.1:9/a");
    EXPECT_EQ(page.silenceDbfs->minimum(), -90);
    EXPECT_EQ(page.silenceDbfs->maximum(), 0);
    // The level means nothing while the silence alarm is off.
    page.silenceSeconds->setValue(0);
    EXPECT_FALSE(page.silenceDbfs->isEnabled());

    // Sets every field to a value other than the stored one; the command is padded with blanks
    // that Ok is expected to trim.
    auto edit = [&](const char* webhook) {
        page.silenceSeconds->setValue(600);
        page.silenceDbfs->setValue(-70);
        page.clipSeconds->setValue(3);
        page.diskFreeMB->setValue(0);
        page.command->setText("  /opt/alarm/notify  ");
        page.webhook->setText(webhook);
    };
    const alarmsettings before = cfg.alarms;
    // Only these four fields are compared; they all differ between the stored and the edited
    // values.
    auto unchanged = [&] {
        EXPECT_EQ(cfg.alarms.silenceSeconds, before.silenceSeconds);
        EXPECT_EQ(cfg.alarms.silenceDbfs, before.silenceDbfs);
        EXPECT_EQ(cfg.alarms.command, before.command);
        EXPECT_EQ(cfg.alarms.webhook, before.webhook);
    };

    // Cancel: nothing taken, and the page shows the settings again.
    edit("https://monitor.example/kord");
    settings->CancelButton->click();
    unchanged();
    settings->show();
    processEvents();
    EXPECT_EQ(page.silenceSeconds->value(), 120);
    EXPECT_EQ(page.webhook->text(), "http://127.0.0.1:9/a");

    // A bad webhook: refused with a message, from any page.
    edit("ftp://monitor.example/kord");
    // The refusal must come from any page and switch the dialog to the alarms page.
    settings->showPage(Tsettings::General);
    {
        DialogScript script;
        script.closeIt();
        settings->OkButton->click();
        processEvents();
        ASSERT_EQ(script.shown.size(), 1);
        EXPECT_TRUE(script.shown[0].startsWith(
            "QMessageBox: Input error!: The webhook URL must be an http:// or https://"))
            << script.shown[0].toStdString();
    }
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->page(), Tsettings::Alarms);
    unchanged();

    // Corrected: Ok takes every value, and the page shows them next time.
    page.webhook->setText(" https://monitor.example/kord ");
    settings->OkButton->click();
    EXPECT_FALSE(settings->isVisible());
    EXPECT_EQ(cfg.alarms.silenceSeconds, 600);
    EXPECT_EQ(cfg.alarms.silenceDbfs, -70);
    EXPECT_EQ(cfg.alarms.clipSeconds, 3);
    EXPECT_EQ(cfg.alarms.diskFreeMB, 0);
    EXPECT_EQ(cfg.alarms.command, "/opt/alarm/notify");
    EXPECT_EQ(cfg.alarms.webhook, "https://monitor.example/kord");
    settings->show();
    processEvents();
    EXPECT_EQ(page.silenceSeconds->value(), 600);
    // Free disk MB 0 shows as "Off" next time, like the clip box.
    EXPECT_EQ(page.diskFreeMB->text(), "Off");
    EXPECT_EQ(page.webhook->text(), "https://monitor.example/kord");
    settings->CancelButton->click();
}

// ---- the main window's ways in ------------------------------------------------

TEST_F(SettingsTest, MainWindowActionsOpenTheDialogs) {
    start(2);
    for (QAction* a : {form->CpanelAction, form->AboutAction, form->Action1}) EXPECT_TRUE(a->isEnabled());
    {
        // "Control Panel...": modal, always on the first page.
        settings->showPage(Tsettings::Recording);
        DialogScript script;
        script.then([this](QDialog* d) {
            EXPECT_EQ(d, settings);
            EXPECT_TRUE(d->isModal());
            EXPECT_EQ(settings->page(), Tsettings::General);
            d->reject();
        });
        form->CpanelAction->trigger();
        EXPECT_TRUE(script.finished());
    }
    {
        DialogScript script;
        // The step leaves the dialog open and the trigger still returns, with the dialog shown on
        // the About page.
        script.then([](QDialog*) {});  // stays open
        form->AboutAction->trigger();
        processEvents();
        EXPECT_TRUE(settings->isVisible());
        EXPECT_EQ(settings->page(), Tsettings::About);
        settings->hide();
    }
    {
        DialogScript script;
        script.then([this](QDialog* d) {
            EXPECT_EQ(d, &chform());
            // Mode 0 is add; a panel's Options opens mode 1, editing that panel's channel.
            EXPECT_EQ(chform().mode, 0);
            d->reject();
        });
        form->Action1->trigger();
        EXPECT_TRUE(script.finished());
    }
    {
        // A panel's "Options": the dialog for that channel.
        DialogScript script;
        script.then([this](QDialog* d) {
            EXPECT_EQ(chform().mode, 1);
            EXPECT_EQ(chform().chname->text(), "Ch1");
            d->reject();
        });
        panel(1).setbutton();
        EXPECT_TRUE(script.finished());
        // Opening a panel's Options also selects that channel's row in the settings list.
        EXPECT_EQ(settings->chlist->currentRow(), 1);
    }
}

// ---- screenshots -------------------------------------------------------------

TEST_F(SettingsTest, Screenshots) {
    // Screenshots are only written when a target folder is given.
    const char* dir = std::getenv("KORD_SHOT_DIR");
    if (!dir) GTEST_SKIP() << "KORD_SHOT_DIR not set";
    const std::string own = recFolder("Lobby");
    // Sample rows: "Lobby" voice-activated with its own folder, and "Hotline" as stereo pair 1.
    start(4, false, [&](config& c) {
        const char* names[] = {"Studio A", "Studio B", "Lobby", "Hotline"};
        for (int i = 0; i < 4; ++i) c.channels[i].name = names[i];
        c.channels[2].folder = own;
        c.channels[2].mode = 0;
        c.channels[2].voxlevel = 20;
        c.channels[3].stereo = true;
        c.channels[3].chnum = 1;
    });
    // Pending events run before each grab so the widget is fully drawn; a failed save fails the
    // test.
    auto save = [&](QWidget* w, const char* name) {
        processEvents();
        EXPECT_TRUE(w->grab().save(QString(dir) + "/" + name + ".png")) << name;
    };
    settings->show();
    const char* pages[] = {"settings-general", "settings-channels", "settings-recording", "settings-alarms",
                           "settings-about"};
    // Filled only for the picture; the dialog is hidden afterwards without Ok, so nothing is
    // stored.
    settings->alarms->command->setText("/usr/local/bin/page-the-engineer");
    settings->alarms->webhook->setText("https://monitor.example/kord");
    for (int i = 0; i < 5; ++i) {
        // The page enum follows the order of the names array; the channels page shows row 2
        // selected.
        settings->showPage(static_cast<Tsettings::Page>(i));
        if (i == 1) settings->chlist->setCurrentRow(2);
        save(settings, pages[i]);
    }
    settings->hide();
    {
        DialogScript script;
        script.then([&](QDialog* d) {
            save(d, "channel-properties");
            d->reject();
        });
        settings->chlist->setCurrentRow(2);
        settings->PropertiesButton->click();
    }
    {
        auto& o = *settings->mp3options;
        for (int mode = 0; mode < 3; ++mode) {
            // Each mode shows its own page, grabbed under its own name.
            o.FormShow({mode, 1, 8, 5, 4, true}, 44100);
            o.show();
            save(&o, (std::string("mp3options-") + std::array{"cbr", "vbr", "abr"}[mode]).c_str());
            o.hide();
        }
    }
    {
        auto& f = *settings->acmformat;
        // Fills the list for 44100 Hz before the picture.
        f.init(44100);
        f.show();
        save(&f, "format-list");
        f.reject();
    }
    {
        auto& n = *settings->namingrules;
        n.show();
        // Test fills the example label, so it shows in the picture.
        n.TestButton->click();
        save(&n, "naming-rules");
        n.hide();
    }
    {
        // Two panels with an alarm: a recording channel silent too long, and
        // an armed one that cannot write.
        for (int i : {0, 1, 3}) panel(i).btn->setChecked(true);
        for (int i : {0, 1}) panel(i).setStatus(1);
        AlarmEvent silence;
        silence.kind = AlarmKind::Silence;
        silence.subject = "Studio B";
        silence.text = "peak below -60 dBFS for 300 s";
        form->alarm(silence, 1);
        AlarmEvent denied;
        denied.kind = AlarmKind::NotWriting;
        denied.subject = "Hotline";
        denied.text = "nothing written for 10 s: Permission denied";
        form->alarm(denied, 3);
        save(form.get(), "main-alarm");
    }
}
