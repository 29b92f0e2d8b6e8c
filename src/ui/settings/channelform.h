#pragma once
// The channel properties dialog ("Channel Properties"): adds a channel or
// edits the one selected in the settings dialog's channel list: its name,
// card and input (mono or a stereo pair), mixer line and volume where the
// card has a mixer, manual or voice-activated recording, and its folder.
// Opened from the settings dialog, its "&Ok" adds the change to the settings
// dialog's collected change (applied by that dialog's "&Ok"); opened on its
// own (a panel's "Options", "Add channel..."), "&Ok" changes the running
// recorder through the engine and saves, the other channels recording on
// untouched. "&Cancel" changes nothing: what was tried on the card's mixer
// while the dialog was open (a line, a volume) is put back as it was.
//
// Threads: main thread only.
#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "config/config.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace kord {

class CaptureModule;
class Engine;
class SettingsChange;
class TCaptureDevice;

// A channel list entry: "[" name "]  " card name " : " input name.
QString channelEntryText(const CaptureModule& captures, const channel& row);

class Tchannelform : public QDialog {
    Q_OBJECT
public:
    // `chlist` is the settings dialog's channel list: its selected entry names
    // the channel edited, and it takes the entry of a channel added or
    // changed. `arrange` lays the main window's panels out again.
    Tchannelform(Engine& engine, QListWidget* chlist, std::function<void()> arrange,
                 std::function<void(const std::string&)> help, QWidget* parent = nullptr);

    // 0: add a channel; 1: edit the selected one.
    int32_t mode = 0;
    // The settings dialog's collected change that "&Ok" adds to; null: "&Ok"
    // changes the recorder at once.
    SettingsChange* change = nullptr;
    // The settings the dialog edits: those of `change`, else the recorder's.
    const config& source() const;

    // The controls as a channel row (starting from row `snum` of the
    // configuration, so fields the dialog does not show are kept) and the
    // mixer line chosen for the card.
    channel assignvalues(int snum, int& mixerline) const;

    void FormShow();
    void cardChange();
    void modeChange();
    void inputChange();
    void mixerlineChange();
    void volumeChange();
    void browseClick();
    // Checks the name and folder, then changes or adds the channel, saves the
    // settings and closes; an input error keeps the dialog open.
    void OkButtonClick();
    void done(int result) override;
    // The detect level's threshold in dBFS, as the label beside it shows it.
    QString voxlevelText() const;

    QLineEdit* chname;
    QComboBox* card;
    QComboBox* StereoModeBox;
    QComboBox* chan;
    QComboBox* mixerline;
    QLabel* mixerlineLabel;
    QSlider* volumebar;
    QLabel* volumeLabel;
    QRadioButton* voxmode;
    QSlider* voxlevel;
    QLabel* voxlevelDb;
    QSpinBox* voxtime;
    QSpinBox* preroll;
    QSpinBox* deltime;
    QRadioButton* manualmode;
    QRadioButton* deffolder;
    QRadioButton* altfolder;
    QLineEdit* Edit1;
    QToolButton* browse;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    QPushButton* HelpButton;

protected:
    void showEvent(QShowEvent* e) override;

private:
    int selectedEntry() const;
    // The card chosen, or kMissingCard for the row's own card that is not here.
    int chosenCard() const;
    static constexpr int kMissingCard = -2;
    // The cards there are now; with `row`, its own card chosen (listed as
    // missing when it is not here).
    void fillCards(const channel* row);
    TCaptureDevice* chosenDevice() const;
    void fillInputs();
    void enableControls();
    void inputError(const QString& text);
    // Before the card's mixer is changed live: remembers its selected line
    // and that line's volumes, once per dialog.
    void rememberMixer(TCaptureDevice* d);
    // Puts back every line and volume changed live.
    void restoreMixer();

    Engine& engine_;
    QListWidget* chlist_;
    std::function<void()> arrange_;
    std::function<void(const std::string&)> help_;
    std::map<TCaptureDevice*, int> linesBefore_;
    std::map<std::pair<TCaptureDevice*, int>, std::pair<int, int>> volumesBefore_;
};

}  // namespace kord
