#pragma once
// The MP3 options dialog ("MP3 Compression"): the encoder mode with one page
// of bit-rate lists per mode, the quality of the variable mode and the CRC
// switch. It only shows and returns a choice; the settings dialog stores it.
//
// Threads: main thread only.
#include <QDialog>

#include "config/config.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace kord {

class TMP3Options : public QDialog {
    Q_OBJECT
public:
    explicit TMP3Options(QWidget* parent = nullptr);

    // Fills the six bit-rate lists for a sample rate in Hz, highest first,
    // each at its first entry.
    void prepare(int rate);
    // What the dialog shows when opened: the lists for `rate`, then the
    // settings of `mp3` on the page of its mode.
    void FormShow(const opt& mp3, int rate);
    // The settings as confirmed: `current` with the mode, the CRC switch and
    // the bit rates of the chosen mode's page.
    opt chosen(const opt& current) const;

    QComboBox* mp3mode;
    QStackedWidget* pages;
    QComboBox* cbitrate;
    QComboBox* vminbitrate;
    QComboBox* vmaxbitrate;
    QSlider* vquality;
    QComboBox* aminbitrate;
    QComboBox* atbitrate;
    QComboBox* amaxbitrate;
    QCheckBox* crc;
    QPushButton* OkButton;
    QPushButton* CancelButton;
};

}  // namespace kord
