/*
 * Shows a bold white label over a painted band, and the text accessors simply pass through to that
 * label. The height is fixed: at least 48 pixels, or the label's height plus the layout's vertical
 * margins.
 */
#include "ui/settings/banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kord {

Banner::Banner(const QString& text, QWidget* parent) : QWidget(parent) {
    setObjectName("banner");
    title = new QLabel(text, this);
    title->setObjectName("bannerTitle");
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    QPalette p = title->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(p);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->addWidget(title);
    layout->addStretch(1);
    // The 20 pixels are the layout's top and bottom margins of 10 each; a label hinting 17 pixels
    // gives max(48, 37) = 48.
    setMinimumHeight(std::max(48, title->sizeHint().height() + 20));
    // A fixed vertical policy keeps the band the same height when the dialog grows.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Banner::setText(const QString& text) { title->setText(text); }
QString Banner::text() const { return title->text(); }

// A dark band whose right part carries a faint waveform, the recorder's sign.
void Banner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(24, 44, 82));
    g.setColorAt(1, QColor(52, 96, 150));
    p.fillRect(rect(), g);
    const double mid = height() / 2.0;
    // The waveform covers only the right 45 % of the band, from 55 % of the width to the right
    // edge.
    const double start = width() * 0.55;
    QPainterPath wave;
    wave.moveTo(start, mid);
    for (double x = start; x <= width(); x += 2) {
        // t runs from 0 at the wave's start to just under 1 at the right edge; the +1 keeps the
        // divisor non-zero when the wave part has no width.
        const double t = (x - start) / (width() - start + 1);
        // A half sine of t shrinks the wave to nothing at both ends; its peak is 36 % of the
        // height, so the wave stays within the band around the middle.
        const double envelope = std::sin(t * M_PI) * (height() * 0.36);
        // Two sines of the absolute x multiply into a beating pattern that does not depend on t.
        wave.lineTo(x, mid + envelope * std::sin(x * 0.21) * std::cos(x * 0.047));
    }
    p.setPen(QPen(QColor(255, 255, 255, 70), 1.4));
    p.drawPath(wave);
    p.setPen(QColor(0, 0, 0, 90));
    // A dark line along the bottom edge separates the band from the page below it.
    p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace kord
