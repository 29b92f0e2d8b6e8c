#pragma once
// The settings dialog ("Settings"): the one place where the recorder's global
// options are edited and channels are added, removed and opened for editing.
// Pages "General", "Channels", "Recording", "Alarms", "About" and "Catalogue"
// (the fleet's catalogue) behind a
// navigation tree. While it is open its controls (and the channel and format dialogs it
// opens) collect their changes in a SettingsChange; "&Ok" applies them to the
// running recorder through the engine, saves the settings and closes;
// "&Cancel" (or closing the window) drops them, so the recorder, the settings
// file and the desktop's autostart entry stay as they were before it opened.
// Created once after the start-up and reused.
//
// Threads: main thread only.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

namespace kord {

class Banner;
class Engine;
class SettingsChange;
class TACMFormatForm;
class TFlacOpusOptions;
class TMP3Options;
class Tchannelform;
class Tnamingrules;

// What the settings dialog asks of the main window.
struct SettingsHost {
    std::function<void()> arrangeChannels;  // lay the panels out again
    std::function<void(bool)> stayOnTop;    // a top-most window or a normal one
    std::function<void(const QString&)> setCaption;
    std::function<void(const std::string&)> showHelp;  // a help topic ("" the contents)
};

class AlarmsPage;
class CataloguePage;

class Tsettings : public QDialog {
    Q_OBJECT
public:
    enum Page { General = 0, Channels = 1, Recording = 2, Alarms = 3, About = 4, Catalogue = 5 };

    Tsettings(Engine& engine, SettingsHost host, QWidget* parent = nullptr);
    ~Tsettings() override;

    // Shows a page and selects its node in the tree.
    void showPage(Page p);
    Page page() const;
    // The format text of the "Recording" page.
    void updateformatstring();
    // The settings the dialog shows: those of the change being collected
    // while it is open, else the recorder's.
    const config& shown() const;
    // The change being collected (begun when the dialog is shown); null
    // while the dialog is closed.
    SettingsChange* pending() const { return change_.get(); }
    // The panels' "Options": the channel dialog for channel i, applied at
    // once when the dialog is closed, else collected with its other changes.
    void openChannel(int i);

    // Handlers.
    void pathBrowseClick();
    void agcClick();
    void stayontopboxClick();
    void NormalizeClick();
    void colChange();
    void AddButtonClick();
    void RemoveButtonClick();
    void PropertiesButtonClick();
    void srateChange();
    void intervalChange();
    void timealignClick();
    void ChangeFormatButtonClick();
    void codecboxChange();
    // The codec the list shows: its items are in the codecs' order.
    Codec chosenCodec() const;
    void compressorClick();
    void OkButtonClick();
    void HelpButtonClick();

    Banner* banner;
    QTreeWidget* tree;
    QStackedWidget* book;
    QPushButton* HelpButton;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    // General.
    QLineEdit* path;
    QToolButton* pathBrowse;
    QCheckBox* startup;
    QCheckBox* startrecording;
    QCheckBox* agc;
    QCheckBox* stayontopbox;
    QCheckBox* Normalize;
    QSpinBox* cleanuptime;
    QSpinBox* cleanupminfree;  // MiB to keep free on each recording folder's disk
    QSpinBox* cleanupmaxgb;    // GiB each recording folder may hold
    QComboBox* col;
    // Channels.
    QListWidget* chlist;
    QPushButton* AddButton;
    QPushButton* RemoveButton;
    QPushButton* PropertiesButton;
    // Recording.
    QComboBox* srate;
    QComboBox* interval;
    QSpinBox* overlaptime;
    QCheckBox* timealign;
    QLabel* namingformat;
    QPushButton* ChangeFormatButton;
    QComboBox* codecbox;
    QPushButton* compressor;
    QLabel* fname;
    // Alarms.
    AlarmsPage* alarms;
    // About.
    QLabel* editionLabel;
    QLabel* descriptionLabel;
    QLabel* versionLabel;
    QLabel* helpLabel;  // the installed help pages, a link to the help window
    // Catalogue.
    CataloguePage* catalogue;

    // After a channel was added, changed or removed (the scheduler's list
    // shows channel names).
    std::function<void()> onChannelsChanged;

    Tchannelform* channelform;
    Tnamingrules* namingrules;
    TMP3Options* mp3options;
    TFlacOpusOptions* flacopusoptions;
    TACMFormatForm* acmformat;

    // Cancelling (any way of closing but "&Ok") drops the collected change.
    void done(int result) override;

protected:
    bool event(QEvent* e) override;

private:
    QWidget* makeGeneral();
    QWidget* makeChannels();
    QWidget* makeRecording();
    QWidget* makeAbout();
    void FormCreate();
    // Fills every control from `c`.
    void fill(const config& c);
    void fillChannels(const config& c);
    // The change being collected, begun from the recorder's settings if none is.
    SettingsChange& change();
    // While the dialog is closed: no change is pending, the list shows cfg.
    void dropIfClosed();
    void enableChannelButtons();
    // After the channel dialog changed the recorder at once: the panels are
    // laid out again and the channels' other views follow.
    void channelsChanged();

    Engine& engine_;
    SettingsHost host_;
    std::unique_ptr<SettingsChange> change_;
};

}  // namespace kord
