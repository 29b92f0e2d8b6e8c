/*
 * A small tool window with a label, an indeterminate bar and a Cancel button that emits
 * cancelled(). showOver resets it for a new pass and centres it on another widget, and setCount
 * updates the label with the running count.
 */
#include "ui/browser/progressform.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

namespace kord {

TProgressForm::TProgressForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("ProgressForm");
    setFixedSize(272, 63);
    setAutoFillBackground(true);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(12, 6, 12, 6);
    frame->setSpacing(4);
    Label1 = new QLabel("Processing...", this);
    Label1->setObjectName("Label1");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    // No end known in advance: a running bar.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setTextVisible(false);
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("cancelButton");
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        // Once asked, the pass ends at its next step: one click is enough.
        cancelButton->setEnabled(false);
        emit cancelled();
    });
    frame->addWidget(Label1);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(ProgressBar1, 1);
    row->addWidget(cancelButton);
    frame->addLayout(row);
}

void TProgressForm::showOver(QWidget* over) {
    // Resets the label and Cancel, which an earlier pass may have changed or disabled.
    Label1->setText("Processing...");
    cancelButton->setEnabled(true);
    const QRect g = over->frameGeometry();
    // Centres on the frame: e.g. an 800x600 frame at (100, 50) puts this 272x63 window at (364,
    // 319).
    move(g.left() + g.width() / 2 - width() / 2, g.top() + g.height() / 2 - height() / 2);
    show();
    raise();
}

void TProgressForm::setCount(long seen) {
    // The count is written with the locale's digit grouping.
    Label1->setText("Processing... " + QLocale().toString(static_cast<qlonglong>(seen)) + " read");
}

}  // namespace kord
