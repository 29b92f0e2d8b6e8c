/*
 * Builds the modal MP3 options dialog: a mode list (CBR, VBR, ABR) whose index switches a stacked
 * widget between three pages of bit-rate lists, plus a VBR quality slider and a CRC box. The
 * bit-rate lists stay empty until FormShow fills them for a sample rate through prepare; it then
 * selects the stored mode and that mode's entries. Bit rates are stored and returned as list
 * indexes, not Kb/s, so an index means a rate only together with the sample rate it was chosen
 * for. chosen writes back only the fields of the mode shown.
 */
#include "ui/settings/mp3options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/settings/banner.h"

namespace kord {

namespace {

// addRow reparents each field into the new page, so the page owns the field from then on.
QWidget* page(QWidget* parent, const char* name,
              std::initializer_list<std::pair<const char*, QWidget*>> rows) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    auto* form = new QFormLayout(w);
    form->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, field] : rows) form->addRow(label, field);
    return w;
}

// A stored index outside the list leaves the list at its first entry.
void select(QComboBox* box, int index) {
    if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
}

}  // namespace

TMP3Options::TMP3Options(QWidget* parent) : QDialog(parent) {
    setObjectName("TMP3Options");
    setWindowTitle("MP3 Compression");
    setModal(true);

    mp3mode = new QComboBox(this);
    mp3mode->setObjectName("mp3mode");
    // Entry order is the stored mp3mode value (0 CBR, 1 VBR, 2 ABR), and the pages are added in
    // that same order.
    mp3mode->addItems({"Constant Bitrate (CBR)", "Variable Bitrate (VBR)", "Avarage Bitrate (ABR)"});
    auto list = [this](const char* name) {
        auto* b = new QComboBox(this);
        b->setObjectName(name);
        return b;
    };
    cbitrate = list("cbitrate");
    vminbitrate = list("vminbitrate");
    vmaxbitrate = list("vmaxbitrate");
    aminbitrate = list("aminbitrate");
    atbitrate = list("atbitrate");
    amaxbitrate = list("amaxbitrate");
    vquality = new QSlider(Qt::Horizontal, this);
    vquality->setObjectName("vquality");
    vquality->setRange(0, 9);
    vquality->setTickPosition(QSlider::TicksBelow);
    vquality->setTickInterval(1);
    vquality->setPageStep(1);
    crc = new QCheckBox("Error Protection using CRC", this);
    crc->setObjectName("crc");

    pages = new QStackedWidget(this);
    pages->addWidget(page(pages, "cbr", {{"Bitrate (Kb/s):", cbitrate}}));
    pages->addWidget(page(pages, "vbr",
                          {{"Minimum Bitrate (Kb/s):", vminbitrate},
                           {"Maximum Bitrate (Kb/s):", vmaxbitrate},
                           {"Quality:", vquality}}));
    pages->addWidget(page(pages, "abr",
                          {{"Minimum Bitrate (Kb/s):", aminbitrate},
                           {"Targeted Bitrate (Kb/s):", atbitrate},
                           {"Maximum Bitrate (Kb/s):", amaxbitrate}}));

    auto* options = new QGroupBox("  Options  ", this);
    auto* inner = new QVBoxLayout(options);
    auto* modeRow = new QFormLayout;
    modeRow->addRow("MP3 Compression Mode:", mp3mode);
    inner->addLayout(modeRow);
    inner->addWidget(pages);
    inner->addStretch(1);
    inner->addWidget(crc);

    OkButton = new QPushButton("&Ok", this);
    CancelButton = new QPushButton("&Cancel", this);
    OkButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Banner("Select compression options\nfor MP3 codec", this));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 10);
    body->addWidget(options, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    resize(sizeHint().expandedTo(QSize(372, 347)));

    // The mode index is used directly as the page index; that is why the page order must match the
    // order of the list entries.
    connect(mp3mode, &QComboBox::currentIndexChanged, pages, &QStackedWidget::setCurrentIndex);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TMP3Options::prepare(int rate) {
    QStringList rates;
    for (int kbps : bitrateList(rate)) rates << QString::number(kbps);
    // All six boxes get the same list, so a stored index names the same rate in whichever box it
    // is loaded into.
    for (QComboBox* b : {cbitrate, vminbitrate, vmaxbitrate, aminbitrate, atbitrate, amaxbitrate}) {
        // Clearing first matters because FormShow can run again for another sample rate. With no
        // rates, index -1 leaves the box with no selection, and chosen then returns -1.
        b->clear();
        b->addItems(rates);
        // Starting at the first entry is what select relies on: a stored index of 20 in a list of
        // 14 rates leaves the first rate shown.
        b->setCurrentIndex(rates.isEmpty() ? -1 : 0);
    }
}

void TMP3Options::FormShow(const opt& mp3, int rate) {
    prepare(rate);
    // A stored mode outside 0..2, e.g. -1 or 3, falls back to CBR.
    const int mode = mp3.mp3mode >= 0 && mp3.mp3mode <= 2 ? mp3.mp3mode : 0;
    mp3mode->setCurrentIndex(mode);
    // Set directly as well, so the page follows even when the mode is unchanged and mp3mode emits
    // no signal.
    pages->setCurrentIndex(mode);
    // Only the stored mode's boxes are loaded; boxes on the other pages keep their first entry.
    // `bitrate` is the fixed rate in CBR and the minimum in VBR and ABR.
    switch (mode) {
        case 0:
            select(cbitrate, mp3.bitrate);
            break;
        case 1:
            select(vminbitrate, mp3.bitrate);
            select(vmaxbitrate, mp3.vbrmax);
            // QSlider bounds the value to 0..9, so an out-of-range quality shows as 0 or 9.
            vquality->setValue(mp3.vbrquality);
            break;
        case 2:
            select(aminbitrate, mp3.bitrate);
            select(amaxbitrate, mp3.vbrmax);
            select(atbitrate, mp3.avgbitrate);
            break;
    }
    crc->setChecked(mp3.mp3crc);
}

opt TMP3Options::chosen(const opt& current) const {
    opt o = current;
    o.mp3crc = crc->isChecked();
    // The list has three fixed entries and always a current one, so this is 0..2 and one case
    // below always runs.
    o.mp3mode = mp3mode->currentIndex();
    switch (o.mp3mode) {
        case 0:
            // Fields that belong only to other modes keep their values from `current`, e.g.
            // avgbitrate survives a switch to CBR.
            o.bitrate = cbitrate->currentIndex();
            break;
        case 1:
            o.bitrate = vminbitrate->currentIndex();
            o.vbrmax = vmaxbitrate->currentIndex();
            o.vbrquality = vquality->value();
            break;
        case 2:
            o.bitrate = aminbitrate->currentIndex();
            o.vbrmax = amaxbitrate->currentIndex();
            o.avgbitrate = atbitrate->currentIndex();
            break;
    }
    return o;
}

}  // namespace kord
