/*
 * Builds the non-blocking mask editor and runs its three actions. Each time the dialog is shown,
 * showEvent calls FormShow, which loads the mask from currentMask (or cfg.mask when that is unset)
 * and clears the example label. TestButtonClick expands the edited text with expandmask for a
 * fixed channel name and the current time. OkButtonClick validates the text and hands it to
 * onStore before accepting. The dialog never writes the configuration itself; the owner decides
 * what a stored mask does.
 */
#include "ui/settings/namingrules.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "config/config.h"
#include "config/namerules.h"
#include "platform/clock.h"
#include "recording/naming.h"

namespace kord {

namespace {
// Pairs of variable and description, shown one pair per grid row in this order; the variable
// column is bolded and the description column takes the extra width.
const char* const kVariables[][2] = {
    {"%yy%", " - current year"},         {"%mm%", " - current month"},
    {"%dd%", " - current day"},          {"%ys%", " - last two digits of current year"},
    {"%mn%", " - current month number"}, {"%dw%", " - current day of week"},
    {"%hh%", " - current hour"},         {"%nn%", " - current minutes"},
    {"%ss%", " - current seconds"},      {"%name%", " - channel's name"},
};
}  // namespace

Tnamingrules::Tnamingrules(QWidget* parent) : QDialog(parent) {
    setObjectName("Tnamingrules");
    setWindowTitle("Auto-Name Template");
    // Not modal: the settings dialog opens it with show(), so both windows stay usable at once.
    setModal(false);

    dexpression = new QLineEdit(this);
    dexpression->setObjectName("dexpression");
    Label4 = new QLabel(this);
    Label4->setObjectName("Label4");
    Label4->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TestButton = new QPushButton("Test", this);
    OkButton = new QPushButton("&Ok", this);
    CancelButton = new QPushButton("Cancel", this);
    OkButton->setDefault(true);

    auto* variables = new QGroupBox("  Variables  ", this);
    auto* grid = new QGridLayout(variables);
    grid->setHorizontalSpacing(4);
    int row = 0;
    for (const auto& v : kVariables) {
        auto* name = new QLabel(v[0], variables);
        QFont f = name->font();
        f.setBold(true);
        name->setFont(f);
        grid->addWidget(name, row, 0);
        grid->addWidget(new QLabel(v[1], variables), row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);

    auto* edit = new QHBoxLayout;
    edit->addWidget(dexpression, 1);
    edit->addWidget(TestButton);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Record file name template:", this));
    layout->addLayout(edit);
    layout->addWidget(Label4);
    layout->addWidget(variables);
    layout->addLayout(buttons);
    setMinimumWidth(480);

    connect(TestButton, &QPushButton::clicked, this, &Tnamingrules::TestButtonClick);
    connect(OkButton, &QPushButton::clicked, this, &Tnamingrules::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void Tnamingrules::showEvent(QShowEvent* e) {
    FormShow();
    QDialog::showEvent(e);
}

void Tnamingrules::FormShow() {
    // The settings dialog sets currentMask so the edit starts from its pending, not yet applied
    // mask rather than the stored one.
    dexpression->setText(QString::fromStdString(currentMask ? currentMask() : cfg.mask));
    Label4->clear();
}

void Tnamingrules::TestButtonClick() {
    try {
        // The example uses a fixed channel name and the current time, so clicking again later can
        // give a different name.
        const std::string name = expandmask("Channel1", dexpression->text().toStdString(), now());
        Label4->setText("For example: " + QString::fromStdString(name) + ".mp3");
    } catch (const std::invalid_argument& e) {
        // A mask whose name would leave the recording folder has no example.
        Label4->setText(QString::fromStdString(e.what()));
    }
}

void Tnamingrules::OkButtonClick() {
    const std::string mask = dexpression->text().toStdString();
    // A refused mask leaves the dialog open with the text as typed, and onStore is not called.
    if (MaskProblem p = validateMask(mask); p != MaskProblem::None) {
        QMessageBox::information(this, windowTitle(), maskProblemText(p));
        return;
    }
    // onStore runs before accept(), so the owner already has the new mask when the dialog closes.
    if (onStore) onStore(mask);
    accept();
}

}  // namespace kord
