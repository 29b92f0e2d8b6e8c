#include "ui/browser/progressform.h"

#include <QLocale>
#include <QVBoxLayout>

namespace kord {

TProgressForm::TProgressForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("ProgressForm");
    setFixedSize(272, 63);
    setAutoFillBackground(true);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(12, 8, 12, 10);
    Label1 = new QLabel("Processing...", this);
    Label1->setObjectName("Label1");
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    // No end known in advance: a running bar.
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setTextVisible(false);
    frame->addWidget(Label1);
    frame->addWidget(ProgressBar1);
}

void TProgressForm::showOver(QWidget* over) {
    Label1->setText("Processing...");
    const QRect g = over->frameGeometry();
    move(g.left() + g.width() / 2 - width() / 2, g.top() + g.height() / 2 - height() / 2);
    show();
    raise();
}

void TProgressForm::setCount(long seen) {
    Label1->setText("Processing... " + QLocale().toString(static_cast<qlonglong>(seen)) + " read");
}

}  // namespace kord
