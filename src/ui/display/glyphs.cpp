/*
 * Paints the record button's glyph strip: one image four glyphs wide, each state a shaded dot
 * drawn by paintDot 16 pixels further right than the last. glyphImage cuts one state's square back
 * out at its GlyphLook index times kGlyphSize, so the drawing order here must match those indices.
 */
#include "ui/display/glyphs.h"

#include <QPainter>
#include <QRadialGradient>

namespace kord {

namespace {

// A record dot: a ring, a body lit from the upper left, and a small shine.
void paintDot(QPainter& p, int left, const QColor& ring, const QColor& light, const QColor& dark, bool glow) {
    // The centre is 8 pixels into the dot's cell on both axes.
    const QPointF c(left + 8.0, 8.0);
    // Only the down state glows: a red halo fading from 60% of its radius to transparent at the
    // edge, drawn under the body.
    if (glow) {
        QRadialGradient halo(c, 8.0);
        halo.setColorAt(0.6, QColor(255, 60, 40, 140));
        halo.setColorAt(1.0, QColor(255, 60, 40, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(c, 8.0, 8.0);
    }
    // The gradient's centre sits 2 pixels up and to the left, so that side is lightest.
    QRadialGradient body(c + QPointF(-2.0, -2.0), 7.0);
    body.setColorAt(0.0, light);
    body.setColorAt(1.0, dark);
    p.setPen(QPen(ring, 1.0));
    p.setBrush(body);
    p.drawEllipse(c, 5.5, 5.5);
    p.setPen(Qt::NoPen);
    // The shine is brighter on the glowing dot.
    p.setBrush(QColor(255, 255, 255, glow ? 200 : 90));
    p.drawEllipse(c + QPointF(-2.0, -2.2), 1.6, 1.2);
}

}  // namespace

QImage recordGlyph() {
    QImage img(4 * kGlyphSize, kGlyphSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    paintDot(p, 0, QColor(70, 20, 20), QColor(190, 70, 70), QColor(110, 16, 16), false);          // up
    paintDot(p, 16, QColor(140, 140, 140), QColor(215, 215, 215), QColor(165, 165, 165), false);  // disabled
    paintDot(p, 32, QColor(90, 10, 10), QColor(230, 80, 70), QColor(150, 10, 10), false);         // pressed
    paintDot(p, 48, QColor(120, 0, 0), QColor(255, 150, 130), QColor(230, 0, 0), true);           // down
    return img;
}

QImage glyphImage(const QImage& glyph, GlyphLook look) {
    // Look 2, for example, starts at x = 2 * kGlyphSize.
    return glyph.copy(static_cast<int>(look) * kGlyphSize, 0, kGlyphSize, kGlyphSize);
}

}  // namespace kord
