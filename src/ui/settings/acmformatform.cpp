/*
 * Lets the user pick a recording format from the choices that codecs::formatlist returns for a
 * sample rate, and hands the confirmed choice back in `format`. init fills the list and choices_
 * in the same order, so a list row indexes choices_ directly. done copies the selected choice only
 * when the dialog is accepted, then empties both the list and choices_, so every showing needs a
 * fresh init first. Each entry's tab-separated fields are drawn in columns by a delegate whose
 * stops come from the widget's width, which is why resizing repaints the viewport.
 */
#include "ui/settings/acmformatform.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace kord {

namespace {

// Draws an entry's tab-separated fields at tab stops a quarter of the list's
// width apart: each field starts at the first stop right of the text before it.
class TabStopDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the background, selection and focus with the text blanked, and then the
    // fields are painted by hand at their stops.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        const QStringList fields = o.text.split('\t');
        o.text.clear();
        const QWidget* w = o.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);

        const QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &o, w).adjusted(2, 0, -2, 0);
        // A stop is a quarter of the list's width, and at least 1 so the division below never
        // divides by zero; a 400-pixel list gives stops 100 apart.
        const int stop = std::max(1, (w ? w->width() : r.width()) / 4);
        p->save();
        p->setFont(o.font);
        p->setPen(
            o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        int x = r.left();
        for (int i = 0; i < fields.size(); ++i) {
            // Rounds the pen position, measured from the text's left edge, down to a stop and adds
            // one stop. With stop 100, a field that ends at 130 puts the next one at 200, and one
            // that ends exactly at 100 also puts it at 200, so two fields never touch.
            if (i > 0) x = (x - r.left()) / stop * stop + stop + r.left();
            p->drawText(QRect(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::TextSingleLine,
                        fields[i]);
            // The pen moves past the drawn text, so the next field's stop is found to the right of
            // it.
            x += o.fontMetrics.horizontalAdvance(fields[i]);
        }
        p->restore();
    }
};

}  // namespace

TACMFormatForm::TACMFormatForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TACMFormatForm");
    setWindowTitle("Select recording format");
    setModal(true);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    // The delegate is parented to the list, so Qt deletes it together with the list.
    ListBox1->setItemDelegate(new TabStopDelegate(ListBox1));
    // Entries are fitted into the visible width by the tab stops rather than scrolled sideways.
    ListBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    OkButton = new QPushButton("Ok", this);
    CancelButton = new QPushButton("Cancel", this);
    OkButton->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBox1, 1);
    layout->addLayout(buttons);
    resize(403, 312);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // A double click confirms the entry under it, the same as "Ok".
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

void TACMFormatForm::init(int f, const fWaveFormat* current) {
    ListBox1->clear();
    freq = f;
    codecs::FormatList list = codecs::formatlist(f);
    choices_ = std::move(list.entries);
    // The codec module's default selection is used unless the caller's `current` format is found
    // in the list below.
    int selected = list.selected;
    for (size_t i = 0; i < choices_.size(); ++i) {
        ListBox1->addItem(QString::fromStdString(choices_[i].text));
        // The format in use is found again by its header and codec bytes.
        if (current && sameFormat(choices_[i].format, *current)) selected = static_cast<int>(i);
    }
    // With no default and no match (-1), no row is current, and confirming then leaves `format` as
    // the caller set it.
    if (selected >= 0) ListBox1->setCurrentRow(selected);
}

bool TACMFormatForm::sameFormat(const fWaveFormat& a, const fWaveFormat& b) {
    // The header bytes include cbSize, so when this comparison passes both formats declare the
    // same number of extra bytes.
    if (std::memcmp(&a.fx, &b.fx, sizeof a.fx) != 0) return false;
    // The extra-byte count is capped at the size of `ext`, so memcmp never reads past the array
    // even when cbSize claims more.
    const size_t extra = std::min<size_t>(a.fx.cbSize, sizeof a.ext);
    return std::memcmp(a.ext, b.ext, extra) == 0;
}

void TACMFormatForm::done(int result) {
    const int row = ListBox1->currentRow();
    // The row is checked against choices_ because the list and choices_ only match between init
    // and done.
    if (result == QDialog::Accepted && row >= 0 && row < static_cast<int>(choices_.size()))
        format = choices_[static_cast<size_t>(row)].format;
    // Clearing both keeps the rows and choices_ in step and ensures nothing stale is shown before
    // the next init.
    ListBox1->clear();
    choices_.clear();
    QDialog::done(result);
}

void TACMFormatForm::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // The tab stops follow the list's width.
    ListBox1->viewport()->update();
}

}  // namespace kord
