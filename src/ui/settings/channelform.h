#pragma once
// The channel properties dialog ("Channel Properties"): adds a channel or
// edits the one selected in the settings dialog's channel list: its name,
// card and input (mono or a stereo pair), mixer line and volume where the
// card has a mixer, manual or voice-activated recording, and its folder. The
// running recorder takes the change at once through the engine; the other
// channels record on untouched.
//
// Threads: main thread only.
#include <QDialog>
#include <functional>
#include <string>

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
    QSpinBox* voxtime;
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
    int chosenCard() const;
    TCaptureDevice* chosenDevice() const;
    void fillInputs();
    void enableControls();
    void inputError(const QString& text);

    Engine& engine_;
    QListWidget* chlist_;
    std::function<void()> arrange_;
    std::function<void(const std::string&)> help_;
};

}  // namespace kord
