#pragma once
// The FLAC and Opus options dialog ("FLAC Compression" / "Opus Compression"):
// the FLAC compression level (0 fastest to 8 smallest; every level keeps every
// sample) or the Opus bit rate in Kb/s. It only shows and returns a choice;
// the settings dialog stores it.
//
// Threads: main thread only.
#include <QDialog>

#include "config/config.h"

class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace kord {

class Banner;

class TFlacOpusOptions : public QDialog {
    Q_OBJECT
public:
    explicit TFlacOpusOptions(QWidget* parent = nullptr);

    // What the dialog shows when opened: the option of `codec` (FLAC or Opus)
    // with the value of `o`, brought into its range.
    void FormShow(const flacopusopt& o, Codec codec);
    // The settings as confirmed: `current` with the shown codec's option.
    flacopusopt chosen(const flacopusopt& current) const;

    QSlider* flaclevel;
    QLabel* flaclevelText;
    QSpinBox* opuskbps;
    QPushButton* OkButton;
    QPushButton* CancelButton;

private:
    Banner* banner_;
    QWidget* flacRow_;
    QWidget* opusRow_;
    Codec codec_ = Codec::Flac;
};

}  // namespace kord
