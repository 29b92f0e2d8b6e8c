#pragma once
// The settings dialog ("Settings"): the one place where the recorder's global
// options are edited and channels are added, removed and opened for editing.
// Pages "General", "Channels", "Recording" and "About" behind a navigation
// tree. Most controls take effect at once through the engine, which publishes
// the change so no worker reads a half-changed set; "&Ok" takes the cleanup
// days, the overlap and the auto-start switch, saves the settings and closes;
// "&Cancel" only closes (what took effect stays, and is saved at the next
// save). Created once after the start-up and reused.
//
// Threads: main thread only.
#include <QDialog>
#include <functional>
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
class TACMFormatForm;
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

class Tsettings : public QDialog {
    Q_OBJECT
public:
    enum Page { General = 0, Channels = 1, Recording = 2, About = 3 };

    Tsettings(Engine& engine, SettingsHost host, QWidget* parent = nullptr);
    ~Tsettings() override;

    // Shows a page and selects its node in the tree.
    void showPage(Page p);
    Page page() const;
    // The format text of the "Recording" page.
    void updateformatstring();

    // Handlers.
    void pathBrowseClick();
    void startupClick();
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
    // About.
    QLabel* editionLabel;
    QLabel* descriptionLabel;
    QLabel* versionLabel;
    QLabel* helpLabel;  // the installed help pages, a link to the help window

    // After a channel was added, changed or removed (the scheduler's list
    // shows channel names).
    std::function<void()> onChannelsChanged;

    Tchannelform* channelform;
    Tnamingrules* namingrules;
    TMP3Options* mp3options;
    TACMFormatForm* acmformat;

protected:
    bool event(QEvent* e) override;

private:
    QWidget* makeGeneral();
    QWidget* makeChannels();
    QWidget* makeRecording();
    QWidget* makeAbout();
    void FormCreate();
    // Re-read each time the dialog is activated.
    void rereadStartOptions();
    void enableChannelButtons();
    // Publishes a change of the global options: `change` edits a copy of cfg.
    void publish(const std::function<void(config&)>& change);
    // The panels are laid out again and the channels' other views follow.
    void channelsChanged();

    Engine& engine_;
    SettingsHost host_;
};

}  // namespace kord
