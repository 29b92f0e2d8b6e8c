/*
 * Builds a modal dialog that edits one codec option at a time: the FLAC compression level on a
 * slider, or the Opus bit rate in a spin box. Both rows are built once in the constructor.
 * FormShow picks the codec, shows only that codec's row and loads its value, clamped into range.
 * chosen copies only that codec's field into a copy of the caller's settings. The dialog stores
 * nothing itself; Ok and Cancel only end it with accept or reject.
 */
#include "ui/settings/flacopusoptions.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/settings/banner.h"

namespace kord {

TFlacOpusOptions::TFlacOpusOptions(QWidget* parent) : QDialog(parent) {
    setObjectName("TFlacOpusOptions");
    setModal(true);

    flaclevel = new QSlider(Qt::Horizontal, this);
    flaclevel->setObjectName("flaclevel");
    flaclevel->setRange(kFlacLevelMin, kFlacLevelMax);
    flaclevel->setTickPosition(QSlider::TicksBelow);
    flaclevel->setTickInterval(1);
    flaclevel->setPageStep(1);
    flaclevelText = new QLabel(this);
    flaclevelText->setObjectName("flaclevelText");
    flaclevelText->setMinimumWidth(24);
    // The label follows the slider from here on, but FormShow still sets it directly: setValue
    // emits nothing when the value is unchanged, so the label would otherwise stay empty.
    connect(flaclevel, &QSlider::valueChanged, flaclevelText,
            [this](int v) { flaclevelText->setText(QString::number(v)); });

    opuskbps = new QSpinBox(this);
    opuskbps->setObjectName("opuskbps");
    opuskbps->setRange(kOpusKbpsMin, kOpusKbpsMax);
    // The arrows step by 8 Kb/s; a typed value can be anything within the range.
    opuskbps->setSingleStep(8);

    flacRow_ = new QWidget(this);
    auto* flacLayout = new QFormLayout(flacRow_);
    flacLayout->setContentsMargins(0, 0, 0, 0);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(flaclevel, 1);
    levelRow->addWidget(flaclevelText);
    flacLayout->addRow("Compression Level:", levelRow);
    flacLayout->addRow(new QLabel("0 is the fastest, 8 the smallest file;\nevery level keeps every sample.", flacRow_));

    opusRow_ = new QWidget(this);
    auto* opusLayout = new QFormLayout(opusRow_);
    opusLayout->setContentsMargins(0, 0, 0, 0);
    opusLayout->addRow("Bitrate (Kb/s):", opuskbps);
    opusLayout->addRow(new QLabel("For the whole stream, both channels together.", opusRow_));

    auto* options = new QGroupBox("  Options  ", this);
    auto* inner = new QVBoxLayout(options);
    inner->addWidget(flacRow_);
    inner->addWidget(opusRow_);
    inner->addStretch(1);

    OkButton = new QPushButton("&Ok", this);
    CancelButton = new QPushButton("&Cancel", this);
    OkButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    banner_ = new Banner("", this);
    layout->addWidget(banner_);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 10);
    body->addWidget(options, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    // The dialog opens at least 372 by 220 pixels, larger if the layout needs it.
    resize(sizeHint().expandedTo(QSize(372, 220)));

    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TFlacOpusOptions::FormShow(const flacopusopt& o, Codec codec) {
    // Any codec other than Opus counts as FLAC, so codec_ is always one of the two and chosen
    // writes exactly one field.
    codec_ = codec == Codec::Opus ? Codec::Opus : Codec::Flac;
    const bool flac = codec_ == Codec::Flac;
    setWindowTitle(flac ? "FLAC Compression" : "Opus Compression");
    banner_->setText(flac ? "Select compression options\nfor FLAC codec" : "Select compression options\nfor Opus codec");
    flacRow_->setVisible(flac);
    opusRow_->setVisible(!flac);
    // A stored value out of range is shown clamped, e.g. a level above kFlacLevelMax shows as
    // kFlacLevelMax; confirming then returns the clamped value.
    flaclevel->setValue(std::clamp(o.flaclevel, kFlacLevelMin, kFlacLevelMax));
    flaclevelText->setText(QString::number(flaclevel->value()));
    opuskbps->setValue(std::clamp(o.opuskbps, kOpusKbpsMin, kOpusKbpsMax));
}

flacopusopt TFlacOpusOptions::chosen(const flacopusopt& current) const {
    // Starting from `current` carries the other codec's value and every other field through
    // unchanged.
    flacopusopt o = current;
    if (codec_ == Codec::Flac)
        o.flaclevel = flaclevel->value();
    else
        o.opuskbps = opuskbps->value();
    return o;
}

}  // namespace kord
