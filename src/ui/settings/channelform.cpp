/*
 * Edits one channel row: it adds one (mode 0) or edits the entry selected in chlist_ (mode 1). The
 * dialog reads its values from source(), which is a pending SettingsChange's next config when
 * `change` is set and the live cfg otherwise. Showing the dialog rebuilds the card list and, when
 * editing, loads the row into the widgets. Changes to the mixer line and volume go straight to the
 * card so they can be heard, while rememberMixer records what was there before. restoreMixer puts
 * those values back on every close and also before Ok applies anything. Ok checks the name, the
 * folder and the resulting path, then either records the row in the pending change or applies it
 * through the engine, updates the list entry, re-arranges the panels and saves the configuration.
 */
#include "ui/settings/channelform.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "config/namerules.h"
#include "recording/naming.h"
#include "engine/engine.h"
#include "engine/settingschange.h"
#include "ui/access/protection.h"
#include "ui/core/appexception.h"
#include "ui/display/dbfs.h"
#include "ui/settings/banner.h"
#include "ui/settings/folderbrowse.h"

namespace kord {

// Builds an entry such as "[Front]  CardName : input". When the row's stored card name differs
// from the card now at its number, the input reads "missing, input N" with N = chnum + 1, so chnum
// 1 shows "missing, input 2".
QString channelEntryText(const CaptureModule& captures, const channel& row) {
    // The row's own card by name: its number may belong to another card now.
    const std::string cardname = row.cardname.empty() ? captures.cardname(row.card) : row.cardname;
    std::string input = captures.rowinputname(row);
    if (!row.cardname.empty() && captures.cardname(row.card) != row.cardname)
        input = "missing, input " + std::to_string(row.chnum + 1);
    return "[" + QString::fromStdString(row.name) + "]  " + QString::fromStdString(cardname) + " : " +
           QString::fromStdString(input);
}

Tchannelform::Tchannelform(Engine& engine, QListWidget* chlist, std::function<void()> arrange,
                           std::function<void(const std::string&)> help, QWidget* parent)
    : QDialog(parent),
      engine_(engine),
      chlist_(chlist),
      arrange_(std::move(arrange)),
      help_(std::move(help)) {
    setObjectName("Tchannelform");
    setWindowTitle("Channel Properties");
    setModal(true);

    chname = new QLineEdit(this);
    chname->setObjectName("chname");
    // Combos are sized for 12 characters, so long device names do not widen the dialog.
    auto combo = [this](const char* name) {
        auto* b = new QComboBox(this);
        b->setObjectName(name);
        b->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        b->setMinimumContentsLength(12);
        return b;
    };
    card = combo("card");
    StereoModeBox = combo("StereoModeBox");
    StereoModeBox->addItems({"Mono Channel", "Stereo Channel"});
    chan = combo("chan");
    mixerline = combo("mixerline");
    mixerlineLabel = new QLabel("Mixer line:", this);
    volumebar = new QSlider(Qt::Horizontal, this);
    volumebar->setObjectName("volumebar");
    volumebar->setRange(0, 65536);
    volumebar->setTickInterval(3000);
    volumebar->setTickPosition(QSlider::TicksBelow);
    volumebar->setPageStep(3000);
    volumeLabel = new QLabel("Volume:", this);

    voxmode = new QRadioButton("Voice Activation ", this);
    voxmode->setObjectName("voxmode");
    voxlevel = new QSlider(Qt::Horizontal, this);
    voxlevel->setObjectName("voxlevel");
    voxlevel->setRange(1, 100);
    voxlevel->setTickInterval(7);
    voxlevel->setTickPosition(QSlider::TicksBelow);
    // The threshold as the meters read it.
    voxlevelDb = new QLabel(this);
    voxlevelDb->setObjectName("voxlevelDb");
    // The label is sized for its widest reading, so the layout does not shift while the slider
    // moves.
    voxlevelDb->setMinimumWidth(voxlevelDb->fontMetrics().horizontalAdvance("-40.0 dBFS") + 4);
    voxtime = new QSpinBox(this);
    voxtime->setObjectName("voxtime");
    voxtime->setRange(1, 100);
    // Seconds heard before the level rose that the recording starts with.
    preroll = new QSpinBox(this);
    preroll->setObjectName("preroll");
    preroll->setRange(0, kMaxPreRollSeconds);
    preroll->setToolTip(
        "Recordings start this many seconds before the level rose, so the first word is whole");
    deltime = new QSpinBox(this);
    deltime->setObjectName("deltime");
    deltime->setRange(0, 100);
    manualmode = new QRadioButton("Manual Recording", this);
    manualmode->setObjectName("manualmode");
    manualmode->setChecked(true);
    auto* modes = new QButtonGroup(this);
    modes->addButton(voxmode);
    modes->addButton(manualmode);

    deffolder = new QRadioButton("Use default folder (shared with other channels)", this);
    deffolder->setObjectName("deffolder");
    deffolder->setChecked(true);
    altfolder = new QRadioButton("Use separated folder for this channel:", this);
    altfolder->setObjectName("altfolder");
    auto* folders = new QButtonGroup(this);
    folders->addButton(deffolder);
    folders->addButton(altfolder);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    // Read-only: a separate folder comes from "..." or from the row being edited.
    Edit1->setReadOnly(true);
    browse = new QToolButton(this);
    browse->setObjectName("browse");
    browse->setText("...");
    browse->setToolTip("Browse...");

    OkButton = new QPushButton("&Ok", this);
    CancelButton = new QPushButton("&Cancel", this);
    HelpButton = new QPushButton("&Help", this);
    OkButton->setDefault(true);

    // Layout: the banner, the name, then the three groups and the buttons.
    auto* nameRow = new QFormLayout;
    nameRow->addRow("Name", chname);

    auto* device = new QGroupBox("  Record Device  ", this);
    auto* dev = new QGridLayout(device);
    dev->addWidget(new QLabel("Card:", device), 0, 0);
    dev->addWidget(card, 0, 1, 1, 3);
    dev->addWidget(new QLabel("Input:", device), 1, 0);
    dev->addWidget(StereoModeBox, 1, 1);
    dev->addWidget(chan, 1, 2, 1, 2);
    dev->addWidget(mixerlineLabel, 2, 0);
    dev->addWidget(mixerline, 2, 1, 1, 3);
    dev->addWidget(volumeLabel, 3, 0);
    dev->addWidget(volumebar, 3, 1, 1, 3);
    dev->setColumnStretch(1, 1);
    dev->setColumnStretch(2, 1);

    auto* control = new QGroupBox("  Record Start/Stop Control  ", this);
    auto* ctl = new QGridLayout(control);
    ctl->addWidget(voxmode, 0, 0, 1, 3);
    ctl->addWidget(new QLabel("Detect Level:", control), 1, 0);
    ctl->addWidget(voxlevel, 1, 1, 1, 2);
    ctl->addWidget(voxlevelDb, 1, 3);
    ctl->addWidget(new QLabel("Detect Time:", control), 2, 0);
    ctl->addWidget(voxtime, 2, 1);
    ctl->addWidget(new QLabel("Pre-roll (sec):", control), 3, 0);
    ctl->addWidget(preroll, 3, 1);
    ctl->addWidget(new QLabel("Delete files shorter than (sec):", control), 4, 0);
    ctl->addWidget(deltime, 4, 1);
    ctl->addWidget(manualmode, 5, 0, 1, 3);
    ctl->setColumnStretch(2, 1);
    ctl->setColumnMinimumWidth(0, 20);

    auto* folder = new QGroupBox(" Output File Folder ", this);
    auto* fol = new QGridLayout(folder);
    fol->addWidget(deffolder, 0, 0, 1, 2);
    fol->addWidget(altfolder, 1, 0, 1, 2);
    fol->addWidget(Edit1, 2, 0);
    fol->addWidget(browse, 2, 1);
    fol->setColumnStretch(0, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(HelpButton);
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 10);
    body->addLayout(nameRow);
    body->addWidget(device);
    body->addWidget(control);
    body->addWidget(folder);
    body->addStretch(1);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new Banner("Select mixer options, recording mode\nand output folder for current channel", this));
    layout->addLayout(body, 1);
    resize(sizeHint().expandedTo(QSize(473, 450)));

    // Wraps each member handler in a lambda that runs it through guarded.
    auto safely = [this](void (Tchannelform::*handler)()) {
        return [this, handler] { guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(card, &QComboBox::activated, this, safely(&Tchannelform::cardChange));
    connect(StereoModeBox, &QComboBox::activated, this, safely(&Tchannelform::modeChange));
    connect(chan, &QComboBox::activated, this, safely(&Tchannelform::inputChange));
    connect(mixerline, &QComboBox::activated, this, safely(&Tchannelform::mixerlineChange));
    // valueChanged also fires on setValue from code, which is why the volume is loaded from the
    // card under a QSignalBlocker elsewhere.
    connect(volumebar, &QSlider::valueChanged, this, safely(&Tchannelform::volumeChange));
    connect(browse, &QToolButton::clicked, this, safely(&Tchannelform::browseClick));
    connect(OkButton, &QPushButton::clicked, this, safely(&Tchannelform::OkButtonClick));
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpButton, &QPushButton::clicked, this, [this] {
        if (help_) help_("settings");
    });
    connect(voxmode, &QRadioButton::toggled, this, &Tchannelform::enableControls);
    connect(voxlevel, &QSlider::valueChanged, this, [this] { voxlevelDb->setText(voxlevelText()); });
    // Set once here because valueChanged fires only on changes.
    voxlevelDb->setText(voxlevelText());
    connect(altfolder, &QRadioButton::toggled, this, &Tchannelform::enableControls);

    // FormCreate: the started cards, the first selected, its inputs and lines.
    fillCards(nullptr);
    if (card->count() > 0) {
        card->setCurrentIndex(0);
        cardChange();
        if (mixerline->count() > 0) mixerline->setCurrentIndex(0);
    }
    enableControls();
}

// Without a list there is no selection, which is reported as -1.
int Tchannelform::selectedEntry() const { return chlist_ ? chlist_->currentRow() : -1; }

const config& Tchannelform::source() const { return change ? change->next() : cfg; }

QString Tchannelform::voxlevelText() const {
    return QString::fromStdString(dbfsText(detectLevelThreshold(voxlevel->value())));
}

// Each card item's data holds the capture index, or kMissingCard for a placeholder; an empty combo
// gives -1.
int Tchannelform::chosenCard() const { return card->currentIndex() < 0 ? -1 : card->currentData().toInt(); }

TCaptureDevice* Tchannelform::chosenDevice() const {
    const int c = chosenCard();
    // The card number is looked up in the engine's captures, and -1 gives no device.
    return c >= 0 ? engine_.captures().capture(c) : nullptr;
}

void Tchannelform::enableControls() {
    const bool vox = voxmode->isChecked();
    // The voice-activation settings can be edited only in voice mode, and the folder field and
    // "..." only when a separate folder is chosen.
    for (QWidget* w :
         {static_cast<QWidget*>(voxlevel), static_cast<QWidget*>(voxlevelDb), static_cast<QWidget*>(voxtime),
          static_cast<QWidget*>(preroll), static_cast<QWidget*>(deltime)})
        w->setEnabled(vox);
    Edit1->setEnabled(altfolder->isChecked());
    browse->setEnabled(altfolder->isChecked());
}

void Tchannelform::showEvent(QShowEvent* e) {
    // The fields are loaded before the dialog's own show handling runs.
    FormShow();
    QDialog::showEvent(e);
}

void Tchannelform::fillCards(const channel* row) {
    // Cards come and go while the recorder runs (a server started, a device
    // plugged in): the list is made anew each time the dialog opens.
    card->clear();
    CaptureModule& caps = engine_.captures();
    int own = -1;
    for (int c = 0; c < caps.cardcount(); ++c) {
        // Indices without a started capture device are skipped, so combo positions and card
        // numbers can differ: with cards 0 and 2 started, items 0 and 1 carry data 0 and 2.
        if (!caps.capture(c)) continue;
        card->addItem(QString::fromStdString(caps.cardname(c)), c);
        if (!row) continue;
        const bool named = row->cardname.empty() || caps.cardname(c) == row->cardname;
        // A card matches when the row stores no name or the names are equal. The first match wins
        // unless a later match also has the row's number: with two cards named "USB" at 1 and 3
        // and a row on card 3, the item for 3 is chosen.
        if (named && (own < 0 || c == row->card)) own = card->count() - 1;
    }
    if (!row) return;
    if (own < 0) {
        // The row's card is not here: it stays the row's card unless the user
        // picks another, never silently whatever card has its number now.
        const std::string name = row->cardname.empty() ? "card " + std::to_string(row->card) : row->cardname;
        // The placeholder's data is kMissingCard, so assignvalues leaves the row's card, input and
        // stereo fields as stored.
        card->addItem(QString::fromStdString(name + " (missing)"), kMissingCard);
        own = card->count() - 1;
    }
    card->setCurrentIndex(own);
}

void Tchannelform::FormShow() {
    const int s = selectedEntry();
    const config& c = source();
    // Editing needs mode 1 and a selected entry inside the channel table.
    const bool editing = mode == 1 && s >= 0 && s < kMaxChannels;
    fillCards(editing ? &c.channels[static_cast<size_t>(s)] : nullptr);
    // Without any card, none of the other fields are loaded.
    if (card->count() == 0) return;
    if (!editing) {
        card->setCurrentIndex(0);
        cardChange();
    }
    if (editing) {
        const channel& row = c.channels[static_cast<size_t>(s)];
        chname->setText(QString::fromStdString(row.name));
        // cardChange resets the stereo box from the row and refills the inputs and mixer lines of
        // the selected card.
        cardChange();
        if (chosenCard() == kMissingCard) {
            // A missing card has no device and so no inputs; one placeholder entry keeps the input
            // combo non-empty, so Ok's check passes.
            chan->clear();
            chan->addItem(QString::fromStdString("input " + std::to_string(row.chnum + 1) + " (as set up)"));
        }
        if (row.chnum >= 0 && row.chnum < chan->count()) chan->setCurrentIndex(row.chnum);
        const int line =
            row.card >= 0 && row.card < kMaxCards ? c.mixerline[static_cast<size_t>(row.card)] : 0;
        if (line >= 0 && line < mixerline->count()) mixerline->setCurrentIndex(line);
        Edit1->setText(QString::fromStdString(row.folder));
        (row.folder != c.outpath ? altfolder : deffolder)->setChecked(true);
        (row.mode != 0 ? manualmode : voxmode)->setChecked(true);
        voxlevel->setValue(row.voxlevel);
        voxtime->setValue(row.voxtime);
        preroll->setValue(row.preroll);
        deltime->setValue(row.deltime);
    }
    if (TCaptureDevice* d = chosenDevice()) {
        // The blocker stops the loaded value from reaching volumeChange, which would write it back
        // to the card and start remembering volumes.
        QSignalBlocker quiet(volumebar);
        volumebar->setValue(engine_.captures().getvolume(d, chan->currentIndex()));
    }
    enableControls();
}

void Tchannelform::fillInputs() {
    chan->clear();
    TCaptureDevice* d = chosenDevice();
    if (!d) return;
    const CaptureModule& caps = engine_.captures();
    // Index 0 of the mode box is mono and 1 is stereo; the card reports a different input list for
    // each.
    const bool stereo = StereoModeBox->currentIndex() != 0;
    for (int i = 0; i < caps.inputcount(d, stereo); ++i)
        chan->addItem(QString::fromStdString(caps.inputname(d, i, stereo)));
    if (chan->count() > 0) chan->setCurrentIndex(0);
}

void Tchannelform::cardChange() {
    const int s = selectedEntry();
    // While a list entry is selected, the stereo box is reset from that entry's row on every card
    // change.
    if (s >= 0 && s < kMaxChannels)
        StereoModeBox->setCurrentIndex(source().channels[static_cast<size_t>(s)].stereo ? 1 : 0);
    fillInputs();
    CaptureModule& caps = engine_.captures();
    TCaptureDevice* d = chosenDevice();
    // The mixer is refreshed before its lines and volumes are read.
    if (d) caps.refreshmixer(d);
    mixerline->clear();
    const bool mixer = d && caps.hasmixer(d);
    if (mixer) {
        for (int i = 0; i < caps.mixerlinecount(d); ++i)
            mixerline->addItem(QString::fromStdString(caps.mixerlinename(d, i)));
        if (mixerline->count() > 0) mixerline->setCurrentIndex(0);
        QSignalBlocker quiet(volumebar);
        volumebar->setValue(caps.getvolume(d, chan->currentIndex()));
    } else {
        // A placeholder line is added; the mixer widgets are hidden just below, so the user never
        // sees it.
        mixerline->addItem("Not assigned!");
        mixerline->setCurrentIndex(0);
    }
    for (QWidget* w : {static_cast<QWidget*>(mixerline), static_cast<QWidget*>(volumebar),
                       static_cast<QWidget*>(volumeLabel), static_cast<QWidget*>(mixerlineLabel)})
        w->setVisible(mixer);
}

void Tchannelform::modeChange() { fillInputs(); }

void Tchannelform::inputChange() {
    if (TCaptureDevice* d = chosenDevice()) {
        QSignalBlocker quiet(volumebar);
        volumebar->setValue(engine_.captures().getvolume(d, chan->currentIndex()));
    }
}

void Tchannelform::mixerlineChange() {
    TCaptureDevice* d = chosenDevice();
    if (!d || !engine_.captures().hasmixer(d)) return;
    // The line is tried on the card at once (its volumes are read from it);
    // "&Cancel" puts the line before back.
    rememberMixer(d);
    engine_.captures().selectmixerline(d, mixerline->currentIndex());
    rememberMixer(d);
    int left = 0, right = 0;
    engine_.captures().getvolumes(d, left, right);
    QSignalBlocker quiet(volumebar);
    // Input 0 takes the left volume, and any other input the right.
    volumebar->setValue(chan->currentIndex() == 0 ? left : right);
}

void Tchannelform::volumeChange() {
    // Only a real mixer takes the volume at once, so it can be heard and seen
    // on the meter; "&Cancel" puts it back. Otherwise it is stored on Ok.
    TCaptureDevice* d = chosenDevice();
    if (d && engine_.captures().hasmixer(d)) {
        rememberMixer(d);
        engine_.captures().setvolume(d, chan->currentIndex(), volumebar->value());
    }
}

void Tchannelform::rememberMixer(TCaptureDevice* d) {
    const CaptureModule& caps = engine_.captures();
    // emplace does not overwrite, so each device keeps the line it had before the dialog first
    // touched it.
    linesBefore_.emplace(d, d->selectedline);
    const auto key = std::make_pair(d, d->selectedline);
    // Volumes are recorded once per device and line, so later tries never replace the original
    // values.
    if (volumesBefore_.count(key)) return;
    int left = 0, right = 0;
    caps.getvolumes(d, left, right);
    volumesBefore_.emplace(key, std::make_pair(left, right));
}

void Tchannelform::restoreMixer() {
    CaptureModule& caps = engine_.captures();
    // Every line touched gets its volumes back; the line that was selected
    // goes last, so that it is the one selected again.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [key, volumes] : volumesBefore_) {
            TCaptureDevice* d = key.first;
            const bool selectedBefore = linesBefore_[d] == key.second;
            if (selectedBefore != (pass == 1)) continue;
            caps.selectmixerline(d, key.second);
            caps.setvolume(d, 0, volumes.first);
            caps.setvolume(d, 1, volumes.second);
        }
    }
    // Reselects the original line for a device whose line changed without its original volumes
    // being recorded under that line.
    for (const auto& [d, line] : linesBefore_)
        if (d->selectedline != line) caps.selectmixerline(d, line);
    // Clearing the records makes a second restore, as done runs after Ok's own, do nothing.
    linesBefore_.clear();
    volumesBefore_.clear();
}

void Tchannelform::done(int result) {
    // Ok, Cancel and Escape all close through done, so each of them restores the mixer.
    restoreMixer();
    QDialog::done(result);
}

void Tchannelform::browseClick() {
    const QString chosen = browseFolder(this, QString::fromStdString(source().outpath));
    if (!chosen.isEmpty()) Edit1->setText(chosen);
}

channel Tchannelform::assignvalues(int snum, int& line) const {
    const config& c = source();
    // The row starts from the slot at snum (the next free slot when adding), so fields the dialog
    // does not show keep their values.
    channel row = snum >= 0 && snum < kMaxChannels ? c.channels[static_cast<size_t>(snum)] : channel{};
    row.name = chname->text().toStdString();
    // With a missing card the card, its name, the input and stereo stay as stored, unless the user
    // picks another card.
    if (chosenCard() != kMissingCard) {
        row.card = chosenCard();
        row.cardname = engine_.captures().cardname(row.card);
        row.chnum = chan->currentIndex();
        row.stereo = StereoModeBox->currentIndex() != 0;
    }
    // The bar is hidden without a mixer and holds no volume of this card.
    TCaptureDevice* d = chosenDevice();
    // The bar's value is taken only when the card has a mixer; otherwise the row's volume stays.
    if (d && engine_.captures().hasmixer(d)) row.volume = volumebar->value();
    row.voxlevel = voxlevel->value();
    row.voxtime = voxtime->value();
    row.preroll = preroll->value();
    row.deltime = deltime->value();
    row.mode = voxmode->isChecked() ? 0 : 1;
    // The default folder stores the current output path into the row.
    row.folder = deffolder->isChecked() ? c.outpath : Edit1->text().toStdString();
    line = std::max(0, mixerline->currentIndex());
    return row;
}

void Tchannelform::inputError(const QString& text) { QMessageBox::critical(this, "Input error!", text); }

void Tchannelform::OkButtonClick() {
    const config& c = source();
    // chcount is clamped to the table's bounds before it is used as a row count.
    const int rows = std::clamp(c.chcount, 0, kMaxChannels);
    const int s = selectedEntry();
    // Editing with no valid selection closes the dialog as if cancelled.
    if (mode == 1 && (s < 0 || s >= rows)) {
        reject();  // nothing selected: nothing to edit
        return;
    }
    if (card->count() == 0 || chan->count() == 0) {
        inputError("There is no sound card input to record from.");
        return;
    }
    const std::string name = chname->text().toStdString();
    // When editing, the row's own index is passed, so the row's name is not reported as clashing
    // with itself.
    if (ChannelNameProblem p = validateChannelName(c, name, mode == 1 ? s : -1);
        p != ChannelNameProblem::None) {
        inputError(channelNameProblemText(p));
        return;
    }
    if (altfolder->isChecked()) {
        if (std::string problem = recordingFolderProblem(Edit1->text().toStdString()); !problem.empty()) {
            inputError(QString::fromStdString(problem));
            return;
        }
    }
    {
        const std::string folder = altfolder->isChecked() ? Edit1->text().toStdString() : c.outpath;
        // The path check uses whichever folder will actually be used, together with the name and
        // the file-name mask.
        if (std::string problem = recordingPathProblem(name, folder, c.mask); !problem.empty()) {
            inputError(QString::fromStdString(problem));
            return;
        }
    }
    // Adding to a full table closes the dialog without adding anything.
    if (mode == 0 && rows >= kMaxChannels) {
        accept();  // no room for another channel: nothing is added
        return;
    }
    // The running channel the entry stands for (none for one added in the
    // settings dialog and not yet applied).
    const int running = mode == 1 ? (change ? change->origin(s) : s) : -1;
    // Stopping a recording is guarded like the panel's button; a refused
    // password changes nothing and keeps the dialog open.
    if (running >= 0 && running < engine_.channelCount() && engine_.channelAt(running).recording &&
        !passwordGranted(cfg.protectexit))
        return;
    int line = 0;
    // When adding, the row goes into the slot after the last used one.
    const channel row = assignvalues(mode == 1 ? s : rows, line);
    // The card's mixer gets back what was tried on it; what was chosen is set
    // when the change is applied.
    restoreMixer();
    CaptureModule& caps = engine_.captures();
    // Updates the text of entry i, or inserts a new entry at i when `added`; the tooltip shows the
    // full text in case it is cut off.
    auto showEntry = [&](int i, const channel& r, bool added) {
        if (!chlist_) return;
        QListWidgetItem* item = added ? new QListWidgetItem : chlist_->item(i);
        if (!item) return;
        item->setText(channelEntryText(caps, r));
        item->setToolTip(item->text());
        if (added) chlist_->insertItem(i, item);
    };
    // With a pending change, the row is recorded there and the engine is not touched; the list
    // entry is built from the row itself.
    if (change) {
        if (mode == 1) {
            change->changeRow(s, row, line);
            showEntry(s, row, false);
        } else if (const int n = change->addRow(row, line); n >= 0) {
            showEntry(n, row, true);
        }
        accept();
        return;
    }
    if (mode == 1) {
        engine_.changeChannel(s, row, line);
        // The entry is built from cfg after the engine applied the change, so it shows what was
        // actually stored.
        showEntry(s, cfg.channels[static_cast<size_t>(s)], false);
    } else if (const int n = engine_.addChannel(row, line); n >= 0) {
        showEntry(n, cfg.channels[static_cast<size_t>(n)], true);
    }
    if (arrange_) arrange_();
    try {
        // A save failure is reported, but the change stays applied and the dialog still closes as
        // accepted.
        saveconfig(cfg);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Could not save settings", QString::fromStdString(e.what()));
    }
    accept();
}

}  // namespace kord
