/*
 * Builds the settings dialog's pages and wires each control to a handler that writes into a
 * SettingsChange begun from cfg. Showing the dialog starts that change and refills the controls.
 * Every handler goes through change(), so edits pile up there while cfg stays as it is, and
 * shown() returns the change's next() for display. OkButtonClick reads the alarm and catalogue
 * pages, copies the spin boxes into the change, applies it through the engine, updates autorun and
 * saves cfg; done() with any other result discards the change and refills from cfg. The channel,
 * naming, MP3, FLAC/Opus and format dialogs are created once and either write into the same change
 * or report through callbacks.
 */
#include "ui/settings/settingsform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "access/version.h"
#include "codecs/formatchoice.h"
#include "config/desktop.h"
#include "config/namerules.h"
#include "engine/engine.h"
#include "engine/settingschange.h"
#include "ui/core/appexception.h"
#include "ui/core/icons.h"
#include "ui/settings/acmformatform.h"
#include "ui/settings/alarmspage.h"
#include "ui/settings/cataloguepage.h"
#include "ui/settings/banner.h"
#include "ui/settings/channelform.h"
#include "ui/settings/folderbrowse.h"
#include "ui/settings/flacopusoptions.h"
#include "ui/settings/mp3options.h"
#include "ui/settings/namingrules.h"

namespace kord {

namespace {

// One entry per page, in Page enum order; the tree row, the book index and the kPages index are
// used interchangeably.
struct PageInfo {
    const char* node;
    const char* title;
    const char* help;  // "" opens the help at its start
};
// Must stay in the order of the Page enum and of the book->addWidget calls in the constructor, or
// the tree, the banner and the help topic would name the wrong page.
const PageInfo kPages[] = {
    {"General", "Select common program options", "defaults"},
    {"Channels", "Add, remove or change channel properties", ""},
    {"Recording", "Select recording format and compression options", "mp3options"},
    {"Alarms", "Select when alarms are raised and who hears of them", "defaults"},
    {"About", "About Tarnwick KORD System", ""},
    {"Catalogue", "Report recordings to the fleet's catalogue and search it", "defaults"},
};

QCheckBox* check(QWidget* parent, const char* name, const char* text) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(name);
    return b;
}

// The first of the items becomes current; fill() later sets the real index.
QComboBox* list(QWidget* parent, const char* name, const QStringList& items) {
    auto* b = new QComboBox(parent);
    b->setObjectName(name);
    b->addItems(items);
    return b;
}

}  // namespace

Tsettings::Tsettings(Engine& engine, SettingsHost host, QWidget* parent)
    : QDialog(parent), engine_(engine), host_(std::move(host)) {
    setObjectName("Tsettings");
    setWindowTitle("Settings");

    // The banner starts with the General title; showPage replaces it on every page change.
    banner = new Banner(kPages[0].title, this);
    tree = new QTreeWidget(this);
    tree->setObjectName("tree");
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setFixedWidth(120);
    // A flat list, one node per kPages entry, so a node's row is its Page number.
    for (const PageInfo& p : kPages) tree->addTopLevelItem(new QTreeWidgetItem(QStringList{p.node}));
    tree->expandAll();

    book = new QStackedWidget(this);
    // Added in kPages order. The make* builders also create the controls that the connect calls
    // below refer to, so they must run before those calls.
    book->addWidget(makeGeneral());
    book->addWidget(makeChannels());
    book->addWidget(makeRecording());
    alarms = new AlarmsPage(this);
    book->addWidget(alarms);
    book->addWidget(makeAbout());
    catalogue = new CataloguePage(this);
    book->addWidget(catalogue);

    HelpButton = new QPushButton("&Help", this);
    OkButton = new QPushButton("&Ok", this);
    CancelButton = new QPushButton("&Cancel", this);
    OkButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(HelpButton);
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto* middle = new QHBoxLayout;
    middle->addWidget(tree);
    middle->addWidget(book, 1);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 8, 10, 10);
    body->addLayout(middle, 1);
    body->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(banner);
    layout->addLayout(body, 1);
    // At least the designed size; wider where the desktop's font needs it.
    resize(sizeHint().expandedTo(QSize(454, 428)));

    // The channel dialog shares chlist and reports through channelsChanged; which change it writes
    // into is set each time by the Add and Properties handlers.
    channelform = new Tchannelform(
        engine_, chlist, [this] { channelsChanged(); }, host_.showHelp, this);
    namingrules = new Tnamingrules(this);
    // The naming dialog shows the pending mask, and on its Ok writes the mask into the change and
    // the label; cfg only changes on this dialog's Ok.
    namingrules->currentMask = [this] { return shown().mask; };
    namingrules->onStore = [this](const std::string& mask) {
        change().options().mask = mask;
        namingformat->setText(QString::fromStdString(mask));
    };
    mp3options = new TMP3Options(this);
    flacopusoptions = new TFlacOpusOptions(this);
    acmformat = new TACMFormatForm(this);

    // Wraps a member handler so each signal runs it through guarded. The tree, currentRowChanged
    // and Cancel connections below are left unwrapped.
    auto safely = [this](void (Tsettings::*handler)()) {
        return [this, handler] { guarded([this, handler] { (this->*handler)(); }); };
    };
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // A null item comes when the current node is cleared. Otherwise the node's row doubles as
        // the Page value.
        if (item) showPage(static_cast<Page>(tree->indexOfTopLevelItem(item)));
    });
    connect(pathBrowse, &QToolButton::clicked, this, safely(&Tsettings::pathBrowseClick));
    connect(agc, &QCheckBox::clicked, this, safely(&Tsettings::agcClick));
    connect(stayontopbox, &QCheckBox::clicked, this, safely(&Tsettings::stayontopboxClick));
    connect(Normalize, &QCheckBox::clicked, this, safely(&Tsettings::NormalizeClick));
    connect(col, &QComboBox::activated, this, safely(&Tsettings::colChange));
    connect(AddButton, &QPushButton::clicked, this, safely(&Tsettings::AddButtonClick));
    connect(RemoveButton, &QPushButton::clicked, this, safely(&Tsettings::RemoveButtonClick));
    connect(PropertiesButton, &QPushButton::clicked, this, safely(&Tsettings::PropertiesButtonClick));
    connect(chlist, &QListWidget::itemDoubleClicked, this, safely(&Tsettings::PropertiesButtonClick));
    // Unwrapped, since it only enables buttons and touches no settings.
    connect(chlist, &QListWidget::currentRowChanged, this, &Tsettings::enableChannelButtons);
    connect(srate, &QComboBox::activated, this, safely(&Tsettings::srateChange));
    connect(interval, &QComboBox::activated, this, safely(&Tsettings::intervalChange));
    connect(timealign, &QCheckBox::clicked, this, safely(&Tsettings::timealignClick));
    connect(ChangeFormatButton, &QPushButton::clicked, this, safely(&Tsettings::ChangeFormatButtonClick));
    connect(codecbox, &QComboBox::activated, this, safely(&Tsettings::codecboxChange));
    connect(compressor, &QPushButton::clicked, this, safely(&Tsettings::compressorClick));
    connect(OkButton, &QPushButton::clicked, this, safely(&Tsettings::OkButtonClick));
    // Cancel goes through reject() and so through done(), which drops the pending change.
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(HelpButton, &QPushButton::clicked, this, safely(&Tsettings::HelpButtonClick));

    // Runs last, once every control and connection exists: it fills from cfg, sets the About texts
    // and selects General.
    FormCreate();
}

Tsettings::~Tsettings() = default;

QWidget* Tsettings::makeGeneral() {
    auto* w = new QWidget(this);
    w->setObjectName("general");
    auto* output = new QGroupBox("  Output Folder  ", w);
    path = new QLineEdit(output);
    path->setObjectName("path");
    path->setReadOnly(true);
    pathBrowse = new QToolButton(output);
    pathBrowse->setObjectName("pathBrowse");
    pathBrowse->setText("...");
    pathBrowse->setToolTip("Browse...");
    auto* out = new QHBoxLayout(output);
    out->addWidget(path, 1);
    out->addWidget(pathBrowse);

    startup = check(w, "startup", "Run KORD automatically on startup");
    startrecording = check(w, "startrecording", "Start recording immediately on startup");
    agc = check(w, "agc", "Use Automatic Gain Control (AGC)");
    stayontopbox = check(w, "stayontopbox", "Always stay on top");
    Normalize = check(w, "Normalize", "Normalize Volume level during compression");
    cleanuptime = new QSpinBox(w);
    cleanuptime->setObjectName("cleanuptime");
    // At most 1095 days, and 0 is allowed.
    cleanuptime->setRange(0, 1095);
    col = list(w, "col", {"One Column", "Two Columns", "Three Coumns", "Four Columns"});

    auto* cleanup = new QHBoxLayout;
    cleanup->addWidget(new QLabel("Auto-delete recordings from hard drive after :", w));
    cleanup->addWidget(cleanuptime);
    cleanup->addWidget(new QLabel("days.", w));
    cleanup->addStretch(1);
    // Retention by space: the oldest finished recordings that are not
    // protected go first, whichever limit is reached.
    cleanupminfree = new QSpinBox(w);
    cleanupminfree->setObjectName("cleanupminfree");
    cleanupminfree->setRange(0, 10000000);
    // At 0 the box shows "off" instead of the number, matching the tooltip.
    cleanupminfree->setSpecialValueText("off");
    cleanupminfree->setToolTip(
        "Delete the oldest recordings while less than this is free on the disk of a "
        "recording folder (0: off)");
    cleanupmaxgb = new QSpinBox(w);
    cleanupmaxgb->setObjectName("cleanupmaxgb");
    cleanupmaxgb->setRange(0, 1000000);
    // At 0 the box shows "off", as for the free-space limit.
    cleanupmaxgb->setSpecialValueText("off");
    cleanupmaxgb->setToolTip(
        "Delete the oldest recordings while a recording folder holds more than this "
        "(0: off)");
    auto* space = new QHBoxLayout;
    space->addWidget(new QLabel("Keep free on each recording disk:", w));
    space->addWidget(cleanupminfree);
    space->addWidget(new QLabel("MB; at most", w));
    space->addWidget(cleanupmaxgb);
    space->addWidget(new QLabel("GB per recording folder.", w));
    space->addStretch(1);
    auto* columns = new QHBoxLayout;
    columns->addWidget(new QLabel("Channel panels:", w));
    columns->addWidget(col);
    columns->addStretch(1);

    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(output);
    // The five check boxes stack in this order under the folder box.
    for (QCheckBox* b : {startup, startrecording, agc, stayontopbox, Normalize}) layout->addWidget(b);
    layout->addLayout(cleanup);
    layout->addLayout(space);
    layout->addLayout(columns);
    layout->addStretch(1);
    return w;
}

QWidget* Tsettings::makeChannels() {
    auto* w = new QWidget(this);
    w->setObjectName("channels");
    chlist = new QListWidget(w);
    chlist->setObjectName("chlist");
    chlist->setMouseTracking(true);
    AddButton = new QPushButton("&Add...", w);
    RemoveButton = new QPushButton("&Remove", w);
    PropertiesButton = new QPushButton("&Properties...", w);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AddButton);
    buttons->addWidget(RemoveButton);
    buttons->addWidget(PropertiesButton);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chlist, 1);
    layout->addLayout(buttons);
    return w;
}

QWidget* Tsettings::makeRecording() {
    auto* w = new QWidget(this);
    w->setObjectName("recording");
    QStringList rates;
    // The items follow ratetable, so the index kept as samplerate selects the same rate when the
    // list is refilled.
    for (int r : ratetable) rates << QString::number(r);
    srate = list(w, "srate", rates);
    interval =
        list(w, "interval", {"1 Min", "5 Min", "15 Min", "20 Min", "30 Min", "1 Hour", "2 Hours", "3 Hours"});
    overlaptime = new QSpinBox(w);
    overlaptime->setObjectName("overlaptime");
    overlaptime->setRange(0, 60);
    timealign = check(w, "timealign", "Align splitter with time of day");

    auto* form = new QFormLayout;
    form->addRow("Hardware Record Samplerate: ", srate);
    form->addRow("Split recordings by:", interval);
    form->addRow("Splitter overlap time (seconds):", overlaptime);
    form->addRow(timealign);

    auto* naming = new QGroupBox("  Record File Name Format:  ", w);
    namingformat = new QLabel(naming);
    namingformat->setObjectName("namingformat");
    namingformat->setTextInteractionFlags(Qt::TextSelectableByMouse);
    namingformat->setWordWrap(true);
    ChangeFormatButton = new QPushButton("Change Format...", naming);
    auto* nl = new QHBoxLayout(naming);
    nl->addWidget(namingformat, 1);
    nl->addWidget(ChangeFormatButton);

    auto* compression = new QGroupBox("  Audio Compression  ", w);
    // In the order of the stored numbers: the index is the number.
    codecbox = list(compression, "codecbox", {"WAV ", "MP3", "FLAC", "Opus"});
    compressor = new QPushButton("Codec Settings...", compression);
    fname = new QLabel(compression);
    fname->setObjectName("fname");
    fname->setWordWrap(true);
    auto* cl = new QGridLayout(compression);
    cl->addWidget(codecbox, 0, 0);
    cl->addWidget(compressor, 0, 1);
    cl->addWidget(fname, 1, 0, 1, 2);
    cl->setColumnStretch(0, 1);

    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(naming);
    layout->addWidget(compression);
    layout->addStretch(1);
    return w;
}

QWidget* Tsettings::makeAbout() {
    auto* w = new QWidget(this);
    w->setObjectName("about");
    auto* picture = new QLabel(w);
    picture->setPixmap(icons::program().pixmap(64, 64));
    editionLabel = new QLabel(w);
    editionLabel->setObjectName("editionLabel");
    QFont f = editionLabel->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    editionLabel->setFont(f);
    descriptionLabel = new QLabel(w);
    descriptionLabel->setObjectName("descriptionLabel");
    descriptionLabel->setWordWrap(true);
    versionLabel = new QLabel(w);
    versionLabel->setObjectName("versionLabel");
    // Where the help pages installed with the program are; the link opens
    // them in the help window.
    helpLabel = new QLabel(w);
    helpLabel->setObjectName("helpLabel");
    helpLabel->setWordWrap(true);
    helpLabel->setTextFormat(Qt::RichText);
    // The folder is shown normalised and HTML-escaped because the label is rich text; the link's
    // target is not used, and clicking opens the help at its start.
    const QString pages =
        QString::fromStdString(std::filesystem::path(helpPagePath()).lexically_normal().string());
    helpLabel->setText("Help: <a href=\"index\">" + pages.toHtmlEscaped() + "</a>");
    connect(helpLabel, &QLabel::linkActivated, this, [this] {
        if (host_.showHelp) host_.showHelp("");
    });
    auto* texts = new QVBoxLayout;
    texts->addWidget(editionLabel);
    texts->addWidget(descriptionLabel);
    texts->addWidget(versionLabel);
    texts->addWidget(helpLabel);
    texts->addStretch(1);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(8, 8, 0, 0);
    layout->addWidget(picture, 0, Qt::AlignTop);
    layout->addSpacing(12);
    layout->addLayout(texts, 1);
    return w;
}

void Tsettings::fill(const config& c) {
    path->setText(QString::fromStdString(c.outpath));
    // The startup box mirrors the desktop's autorun entry, not a config field, and OkButtonClick
    // compares it with isautorun() again.
    startup->setChecked(isautorun());
    startrecording->setChecked(c.autostart);
    agc->setChecked(c.agc);
    stayontopbox->setChecked(c.stayontop);
    Normalize->setChecked(c.normalize);
    cleanuptime->setValue(c.cleanupdays);
    // A negative stored limit shows as 0, the "off" value.
    cleanupminfree->setValue(std::max(0, c.cleanupminfreemb));
    cleanupmaxgb->setValue(std::max(0, c.cleanupmaxgb));
    // columns counts from 1 and the list from 0: for example, 3 selects index 2, "Three Coumns".
    // Values outside 1..4 clamp to the nearest end.
    col->setCurrentIndex(std::clamp(c.columns, 1, 4) - 1);
    fillChannels(c);

    // An out-of-range stored rate index selects the first or last entry of ratetable.
    srate->setCurrentIndex(std::clamp(c.samplerate, 0, static_cast<int>(ratetable.size()) - 1));
    interval->setCurrentIndex(std::clamp(c.splitinterval, 0, 7));
    overlaptime->setValue(c.overlap);
    timealign->setChecked(c.timealign);
    namingformat->setText(QString::fromStdString(c.mask));
    // A stored number this version does not know shows as WAV.
    codecbox->setCurrentIndex(codecNumber(knownCodec(c.codec) ? c.codec : Codec::Wav));
    // Runs after codecbox is set; the text comes from shown(), not from the controls.
    updateformatstring();
    alarms->fill(c.alarms);
    catalogue->fill(c);
}

void Tsettings::fillChannels(const config& c) {
    chlist->clear();
    // chcount is clamped to 0..kMaxChannels so a bad count cannot index past channels. Each row's
    // text comes from channelEntryText with the engine's capture list.
    for (int i = 0; i < std::clamp(c.chcount, 0, kMaxChannels); ++i) {
        auto* item =
            new QListWidgetItem(channelEntryText(engine_.captures(), c.channels[static_cast<size_t>(i)]));
        item->setToolTip(item->text());
        chlist->addItem(item);
    }
    // With no row selected, Remove and Properties start disabled.
    chlist->setCurrentRow(-1);
    enableChannelButtons();
}

void Tsettings::FormCreate() {
    fill(cfg);
    const bool asio = edition() == Edition::Asio;
    editionLabel->setText(asio ? "KORD ASIO Edition" : "KORD WDM Edition");
    descriptionLabel->setText(QString::fromStdString(productDescription()));
    versionLabel->setText("Version: " + QString::fromStdString(fileVersion()));

    // The stored stay-on-top setting and the caption are applied at creation, before the dialog is
    // first shown.
    if (host_.stayOnTop) host_.stayOnTop(cfg.stayontop);
    if (host_.setCaption)
        host_.setCaption("Tarnwick KORD " + QString::fromStdString(fileVersion()) +
                         (asio ? " (ASIO)" : " (WDM)"));
    showPage(General);
}

void Tsettings::showPage(Page p) {
    // A page number outside the list clamps to the first or last page.
    const int i = std::clamp(static_cast<int>(p), 0, static_cast<int>(std::size(kPages)) - 1);
    book->setCurrentIndex(i);
    banner->setText(kPages[i].title);
    // Blocks the tree's signals so that selecting the node does not re-enter showPage through
    // currentItemChanged.
    QSignalBlocker quiet(tree);
    tree->setCurrentItem(tree->topLevelItem(i));
}

// Relies on the book's index matching the Page order.
Tsettings::Page Tsettings::page() const { return static_cast<Page>(book->currentIndex()); }

bool Tsettings::event(QEvent* e) {
    // Opening begins a change from the settings as they are now (also those
    // changed elsewhere since the last time, such as the autostart entry).
    if (e->type() == QEvent::Show && !change_) {
        // change() comes before fill(cfg), and the change starts from cfg. When a change already
        // exists at Show it is kept, and the controls are not refilled.
        change();
        fill(cfg);
    }
    return QDialog::event(e);
}

SettingsChange& Tsettings::change() {
    // Begun on first use from cfg. Because every handler calls this, the first edit after an apply
    // or a drop starts a fresh change.
    if (!change_) change_ = std::make_unique<SettingsChange>(cfg);
    return *change_;
}

// Before any change exists, the dialog shows cfg directly.
const config& Tsettings::shown() const { return change_ ? change_->next() : cfg; }

void Tsettings::done(int result) {
    if (result != QDialog::Accepted) {
        // Nothing collected reaches the recorder; the controls show it as it is.
        change_.reset();
        // The channel dialog must not keep a pointer into the discarded change.
        channelform->change = nullptr;
        // Closes the naming dialog as well; otherwise its Ok would call change() and start a new
        // change while this dialog is closed.
        namingrules->reject();
        fill(cfg);
    }
    // On Accepted, change_ has already been moved out by OkButtonClick.
    QDialog::done(result);
}

void Tsettings::dropIfClosed() {
    // A dialog hidden without "&Ok" or "&Cancel" has nothing pending either;
    // its channel list is read again, as the recorder may have changed since.
    if (isVisible()) return;
    // Any change left over from a hidden dialog is dropped, and the list is refilled from cfg.
    change_.reset();
    channelform->change = nullptr;
    fillChannels(cfg);
}

void Tsettings::enableChannelButtons() {
    // currentRow is -1 when no row is selected.
    const bool selected = chlist->currentRow() >= 0;
    RemoveButton->setEnabled(selected);
    PropertiesButton->setEnabled(selected);
}

void Tsettings::updateformatstring() {
    fname->setText(QString::fromStdString(codecs::updateformatstring(shown())));
}

// --- General ------------------------------------------------------------

void Tsettings::pathBrowseClick() {
    // Starts from the pending folder. An empty result means the browse was cancelled, and nothing
    // changes.
    const QString chosen = browseFolder(this, QString::fromStdString(shown().outpath));
    if (chosen.isEmpty()) return;
    const std::string folder = chosen.toStdString();
    // A non-empty problem text refuses the folder with a message, leaving the change untouched.
    if (std::string problem = recordingFolderProblem(folder); !problem.empty()) {
        QMessageBox::critical(this, "Input error!", QString::fromStdString(problem));
        return;
    }
    change().setDefaultFolder(folder);
    // The field is refreshed from shown(), so it shows what the change stored rather than the raw
    // choice.
    path->setText(QString::fromStdString(shown().outpath));
}

void Tsettings::agcClick() { change().options().agc = agc->isChecked(); }

void Tsettings::stayontopboxClick() { change().options().stayontop = stayontopbox->isChecked(); }

void Tsettings::NormalizeClick() { change().options().normalize = Normalize->isChecked(); }

// The list index 0..3 is stored as 1..4 columns.
void Tsettings::colChange() { change().options().columns = col->currentIndex() + 1; }

// --- Channels -----------------------------------------------------------

// While the dialog is open the channel dialog adds to its change; opened
// from elsewhere ("Add channel...", a panel's "Options") it changes the
// recorder itself on its "&Ok".
void Tsettings::AddButtonClick() {
    // Opened while the dialog is closed, change_ is null after dropIfClosed, so the channel dialog
    // applies at once; while it is open, the new channel joins the pending change.
    dropIfClosed();
    channelform->change = change_.get();
    channelform->mode = 0;
    channelform->exec();
}

void Tsettings::PropertiesButtonClick() {
    // Does nothing without a selected row.
    if (chlist->currentRow() < 0) return;
    // Changes are collected only while the dialog is visible; otherwise a null change makes the
    // channel dialog change the recorder directly.
    channelform->change = isVisible() ? change_.get() : nullptr;
    channelform->mode = 1;
    channelform->exec();
}

void Tsettings::openChannel(int i) {
    dropIfClosed();
    // Selecting row i first gives PropertiesButtonClick the current row it requires.
    chlist->setCurrentRow(i);
    PropertiesButtonClick();
}

void Tsettings::RemoveButtonClick() {
    const int i = chlist->currentRow();
    // Ignores a row beyond the shown channel count.
    if (i < 0 || i >= shown().chcount) return;
    change().removeRow(i);
    // The row is taken out of the list directly instead of refilling it, which keeps the list's
    // rows in step with the change's rows.
    delete chlist->takeItem(i);
    chlist->setCurrentRow(-1);
    enableChannelButtons();
}

void Tsettings::channelsChanged() {
    if (host_.arrangeChannels) host_.arrangeChannels();
    if (onChannelsChanged) onChannelsChanged();
}

// --- Recording ------------------------------------------------------------

void Tsettings::srateChange() {
    // setSampleRate takes the list index. The format text depends on the rate, so it is rebuilt.
    change().setSampleRate(srate->currentIndex());
    updateformatstring();
}

void Tsettings::intervalChange() { change().options().splitinterval = interval->currentIndex(); }

void Tsettings::timealignClick() { change().options().timealign = timealign->isChecked(); }

void Tsettings::ChangeFormatButtonClick() {
    // Not modal: show() opens it, and raise and activateWindow bring an already open one to the
    // front.
    namingrules->show();
    namingrules->raise();
    namingrules->activateWindow();
}

Codec Tsettings::chosenCodec() const { return codecFromNumber(codecbox->currentIndex()); }

void Tsettings::codecboxChange() {
    change().options().codec = chosenCodec();
    // The format text depends on the codec, so it is rebuilt after each choice.
    updateformatstring();
}

void Tsettings::compressorClick() {
    // Codec dialogs edit the pending options in place, and the rate comes from them, so a sample
    // rate chosen but not yet applied is the one used.
    config& next = change().options();
    const int rate = cfgRate(next);
    if (chosenCodec() == Codec::Mp3) {
        mp3options->FormShow(next.mp3, rate);
        // Only an accepted MP3 dialog replaces next.mp3; cancelling keeps it.
        if (mp3options->exec() == QDialog::Accepted) next.mp3 = mp3options->chosen(next.mp3);
    } else if (chosenCodec() == Codec::Flac || chosenCodec() == Codec::Opus) {
        flacopusoptions->FormShow(next.flacopus, chosenCodec());
        // Only an accepted FLAC/Opus dialog replaces next.flacopus.
        if (flacopusoptions->exec() == QDialog::Accepted) next.flacopus = flacopusoptions->chosen(next.flacopus);
    } else {
        // Until a format that can be fed from 16-bit PCM is confirmed;
        // cancelling the list keeps the format as it was.
        for (;;) {
            // Each round restarts the chooser from the last kept format, so a refused choice is
            // not shown again as the starting point.
            acmformat->format = next.format;
            acmformat->init(rate, &next.format);
            if (acmformat->exec() != QDialog::Accepted) break;
            // A format is kept only if codecs::compressible accepts it at the pending rate;
            // otherwise a warning is shown and the chooser opens again.
            if (codecs::compressible(acmformat->format, rate)) {
                next.format = acmformat->format;
                break;
            }
            QMessageBox::warning(this, "Warning", "This format not support real-time compression!");
        }
    }
    updateformatstring();
}

// --- the buttons ----------------------------------------------------------

void Tsettings::OkButtonClick() {
    // The alarm settings are read first: one that cannot be taken keeps the
    // dialog open with nothing applied, so it can be corrected.
    alarmsettings alarmValues = shown().alarms;
    QString problem;
    // read fills alarmValues from the page, or returns false with problem set. Nothing is written
    // to the change until both pages pass.
    if (!alarms->read(alarmValues, problem)) {
        showPage(Alarms);
        QMessageBox::critical(this, "Input error!", problem);
        alarms->webhook->setFocus();
        return;
    }
    // A full copy of the shown settings, of which only the two catalogue fields are taken.
    config catalogueValues = shown();
    if (!catalogue->read(catalogueValues, problem)) {
        showPage(Catalogue);
        QMessageBox::critical(this, "Input error!", problem);
        catalogue->connection->setFocus();
        return;
    }
    config& next = change().options();
    next.alarms = alarmValues;
    next.catalogueConnection = catalogueValues.catalogueConnection;
    next.catalogueRecorder = catalogueValues.catalogueRecorder;
    // The spin boxes and the start-recording box have no handlers, so their values enter the
    // change only here.
    next.cleanupdays = cleanuptime->value();
    next.cleanupminfreemb = cleanupminfree->value();
    next.cleanupmaxgb = cleanupmaxgb->value();
    next.overlap = overlaptime->value();
    next.autostart = startrecording->isChecked();
    // The change is moved out before applying, so change_ is null during and after apply, and the
    // next Show begins a fresh one.
    const std::unique_ptr<SettingsChange> confirmed = std::move(change_);
    channelform->change = nullptr;
    // apply returns texts for the changes it could not make. They are gathered with any autorun
    // error and shown together.
    std::vector<std::string> errors = confirmed->apply(engine_);
    // Autorun is touched only when the box differs from the desktop's entry. It lies outside the
    // change, so cancelling never alters it.
    if (startup->isChecked() != isautorun()) {
        try {
            setautorun(startup->isChecked());
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        }
    }
    // Reads cfg after apply, so the window follows the settings actually applied.
    if (host_.stayOnTop) host_.stayOnTop(cfg.stayontop);
    if (host_.arrangeChannels) host_.arrangeChannels();
    if (onChannelsChanged) onChannelsChanged();
    // Refills from cfg so the controls show what the recorder now has, including changes that
    // failed.
    fill(cfg);
    if (!errors.empty()) {
        QString text = "These changes could not be made:";
        for (const std::string& e : errors) text += "\n" + QString::fromStdString(e);
        QMessageBox::warning(this, "Settings", text);
    }
    try {
        // A failed save is reported, but the dialog still closes and the applied settings stay in
        // effect.
        saveconfig(cfg);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Could not save settings", QString::fromStdString(e.what()));
    }
    accept();
}

void Tsettings::HelpButtonClick() {
    // The help topic of the current page; an empty topic opens the help at its start.
    if (host_.showHelp) host_.showHelp(kPages[book->currentIndex()].help);
}

}  // namespace kord
