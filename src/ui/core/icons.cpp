/*
 * Builds the program's icons by running small paint routines on a 16-unit grid and rendering each
 * one at 16, 24, 32 and 48 pixels. drawn does the scaling, so every picture routine draws in the
 * same coordinates. page and dot are shared pieces, and programPicture is reused by programAlarm,
 * which paints its warning sign over it. Coordinates ending in .5 with a 1-unit pen put strokes on
 * pixel centres at 16 pixels.
 */
#include "ui/core/icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace kord::icons {

namespace {

// Paints `draw` (which works on a 16 x 16 grid) at each icon size.
QIcon drawn(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The scale maps the 16-unit grid onto the pixmap: at 24 pixels it is 1.5, so the point
        // (12, 4.5) lands at (18, 6.75).
        p.scale(size / 16.0, size / 16.0);
        draw(p);
        // The painter is ended before the pixmap is added to the icon, so the picture is complete
        // when it is taken.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

const QColor kOutline(60, 60, 60);
const QColor kKordBlue(28, 61, 125);

// Draws a sheet with its upper right corner cut off, then the folded flap as a grey triangle in
// that corner; paper is the sheet's fill.
void page(QPainter& p, const QColor& paper) {
    QPainterPath sheet;
    sheet.moveTo(3.5, 1.5);
    sheet.lineTo(10.5, 1.5);
    sheet.lineTo(13.5, 4.5);
    sheet.lineTo(13.5, 14.5);
    sheet.lineTo(3.5, 14.5);
    sheet.closeSubpath();
    p.setPen(QPen(kOutline, 1));
    p.setBrush(paper);
    p.drawPath(sheet);
    p.setBrush(QColor(210, 210, 210));
    QPainterPath fold;
    fold.moveTo(10.5, 1.5);
    fold.lineTo(10.5, 4.5);
    fold.lineTo(13.5, 4.5);
    p.drawPath(fold);
}

void dot(QPainter& p, QPointF c, double r, const QColor& light, const QColor& dark) {
    // The gradient's centre sits up and left of the circle's centre by r/3 to make a highlight,
    // and its radius of 1.3 r reaches past the rim. For r 2.6, the centre is offset by about 0.87
    // and the gradient spans 3.38.
    QRadialGradient g(c - QPointF(r / 3, r / 3), r * 1.3);
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(160), 0.8));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

}  // namespace

namespace {
void programPicture(QPainter& p) {
    QLinearGradient bg(0, 0, 0, 16);
    bg.setColorAt(0, kKordBlue.lighter(140));
    bg.setColorAt(1, kKordBlue);
    p.setPen(QPen(kKordBlue.darker(150), 0.8));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    // Three level bars and a record dot.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 236, 96));
    p.drawRect(QRectF(2.5, 9, 2, 4.5));
    p.drawRect(QRectF(5.5, 6, 2, 7.5));
    p.drawRect(QRectF(8.5, 8, 2, 5.5));
    dot(p, QPointF(12, 4.5), 2.6, QColor(255, 150, 130), QColor(220, 0, 0));
}
}  // namespace

QIcon program() { return drawn(programPicture); }

QIcon programAlarm() {
    return drawn([](QPainter& p) {
        programPicture(p);
        // A warning sign over the lower right corner.
        QPainterPath sign;
        // A triangle from an apex at (11.5, 6.5) down to a base along y 15.5; the stroke and the
        // point drawn inside it form the exclamation mark.
        sign.moveTo(11.5, 6.5);
        sign.lineTo(16, 15.5);
        sign.lineTo(7, 15.5);
        sign.closeSubpath();
        p.setPen(QPen(QColor(120, 60, 0), 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(255, 196, 0));
        p.drawPath(sign);
        p.setPen(QPen(Qt::black, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11.5, 9.6), QPointF(11.5, 12.4));
        p.drawPoint(QPointF(11.5, 14.2));
    });
}

QIcon recordingsBrowser() {
    return drawn([](QPainter& p) {
        // A folder holding a sound wave.
        p.setPen(QPen(QColor(150, 110, 20), 1));
        p.setBrush(QColor(240, 200, 90));
        QPainterPath folder;
        folder.moveTo(1.5, 3.5);
        folder.lineTo(6, 3.5);
        folder.lineTo(7.5, 5);
        folder.lineTo(14.5, 5);
        folder.lineTo(14.5, 13.5);
        folder.lineTo(1.5, 13.5);
        folder.closeSubpath();
        p.drawPath(folder);
        p.setPen(QPen(kKordBlue, 1.2, Qt::SolidLine, Qt::RoundCap));
        const double wave[] = {9, 7, 11, 6, 12, 8, 10, 9};
        // Each bar is centred on y 9.25 with half-length (wave[i] − 9) × 0.9, and the bars are 1.3
        // apart starting at x 3.5. A wave value of 12 gives a bar 5.4 long, while 9 gives a
        // zero-length line that the round cap shows as a dot.
        for (int i = 0; i < 8; ++i)
            p.drawLine(QPointF(3.5 + i * 1.3, 9.25 - (wave[i] - 9) * 0.9),
                       QPointF(3.5 + i * 1.3, 9.25 + (wave[i] - 9) * 0.9));
    });
}

QIcon viewLogs() {
    return drawn([](QPainter& p) {
        page(p, Qt::white);
        p.setPen(QPen(kKordBlue, 1));
        // The first line stops at x 9.5 and the other three at 11.5, so the top line is shorter.
        for (double y : {6.5, 8.5, 10.5, 12.5}) p.drawLine(QPointF(5.5, y), QPointF(y < 7 ? 9.5 : 11.5, y));
    });
}

QIcon logFile() {
    return drawn([](QPainter& p) {
        page(p, QColor(255, 253, 235));
        p.setPen(QPen(QColor(120, 120, 120), 1));
        for (double y : {6.5, 8.5, 10.5, 12.5}) p.drawLine(QPointF(5.5, y), QPointF(11.5, y));
    });
}

QIcon controlPanel() {
    return drawn([](QPainter& p) {
        // Three sliders.
        p.setPen(QPen(kOutline, 1.2, Qt::SolidLine, Qt::RoundCap));
        for (double x : {4.0, 8.0, 12.0}) p.drawLine(QPointF(x, 2), QPointF(x, 14));
        p.setPen(QPen(kOutline, 0.8));
        p.setBrush(QColor(90, 140, 220));
        const double knobs[] = {10, 5, 8};
        // Knobs are 3.6 wide and start 1.8 left of each rail, so they centre on x 4, 8 and 12;
        // knobs[i] is each knob's vertical centre.
        for (int i = 0; i < 3; ++i) p.drawRoundedRect(QRectF(2.2 + i * 4, knobs[i] - 1.5, 3.6, 3), 0.8, 0.8);
    });
}

QIcon scheduler() {
    return drawn([](QPainter& p) {
        // A clock face.
        p.setPen(QPen(kOutline, 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
        p.setPen(QPen(kOutline, 0.8));
        // i steps through 0, 3, 6 and 9, giving four ticks at 0, 90, 180 and 270 degrees.
        for (int i = 0; i < 12; i += 3) {
            p.save();
            p.translate(8, 8);
            p.rotate(i * 30);
            p.drawLine(QPointF(0, -5.5), QPointF(0, -4.5));
            p.restore();
        }
        p.setPen(QPen(kKordBlue, 1.3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 8), QPointF(8, 3.8));
        p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
    });
}

QIcon addChannel() {
    return drawn([](QPainter& p) {
        // A channel panel with a green plus.
        p.setPen(QPen(kOutline, 1));
        p.setBrush(QColor(235, 235, 235));
        p.drawRect(QRectF(1.5, 3.5, 10, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(24, 150, 32));
        p.drawRect(QRectF(5, 6.5, 5, 2));
        p.setBrush(QColor(220, 0, 0));
        p.drawEllipse(QPointF(3.6, 7.5), 1.2, 1.2);
        p.setBrush(QColor(24, 150, 32));
        p.setPen(QPen(QColor(10, 90, 10), 0.8));
        QPainterPath plus;
        plus.addRect(QRectF(11, 7.5, 2, 7));
        plus.addRect(QRectF(8.5, 10, 7, 2));
        // simplified merges the two overlapping rectangles into one outline, so the pen does not
        // draw the crossing edges inside the plus.
        p.drawPath(plus.simplified());
    });
}

QIcon startAll() {
    return drawn([](QPainter& p) {
        dot(p, QPointF(5.5, 5.5), 3.4, QColor(255, 160, 140), QColor(200, 0, 0));
        dot(p, QPointF(10.5, 10.5), 3.4, QColor(255, 160, 140), QColor(200, 0, 0));
    });
}

QIcon stopAll() {
    return drawn([](QPainter& p) {
        QLinearGradient g(0, 3, 0, 13);
        g.setColorAt(0, QColor(110, 110, 110));
        g.setColorAt(1, QColor(40, 40, 40));
        p.setPen(QPen(QColor(20, 20, 20), 0.8));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(3, 3, 10, 10), 1.5, 1.5);
    });
}

QIcon helpContents() {
    return drawn([](QPainter& p) {
        dot(p, QPointF(8, 8), 6.5, QColor(130, 170, 240), QColor(30, 80, 180));
        QFont f;
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        // The rectangle is half a unit taller than the grid, which nudges the centred mark
        // slightly down.
        p.drawText(QRectF(0, 0, 16, 16.5), Qt::AlignCenter, "?");
    });
}

}  // namespace kord::icons
