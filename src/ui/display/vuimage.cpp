#include "ui/display/vuimage.h"

#include <QColor>

namespace kord {

namespace {

// One half of the picture (16 rows): a sunken bezel around a bar whose colour
// runs from top to bottom. The columns of the interior are all alike.
void paintHalf(QImage& img, int top, const QColor& upper, const QColor& lower, const QColor& shine) {
    const QColor shadow(96, 96, 96), light(255, 255, 255), inner(16, 16, 16);
    for (int y = 0; y < kMeterHeight; ++y) {
        // Interior: a vertical blend with a thin shine two rows below the top.
        const double t = (y - 2) / 11.0;
        QColor c = QColor::fromRgbF(upper.redF() + (lower.redF() - upper.redF()) * t,
                                    upper.greenF() + (lower.greenF() - upper.greenF()) * t,
                                    upper.blueF() + (lower.blueF() - upper.blueF()) * t);
        if (y == 3) c = shine;
        for (int x = 0; x < kVUImageWidth; ++x) {
            QColor p = c;
            if (y == 0 || x == 0) {
                p = shadow;
            } else if (y == kMeterHeight - 1 || x == kVUImageWidth - 1) {
                p = light;
            } else if (y == 1 || y == kMeterHeight - 2 || x == 1 || x == kVUImageWidth - 2) {
                p = inner;
            }
            img.setPixelColor(x, top + y, p);
        }
    }
}

}  // namespace

QImage VUImage() {
    QImage img(kVUImageWidth, kVUImageHeight, QImage::Format_RGB888);
    // Unlit: a dark bar that still reads as a meter on a light panel.
    paintHalf(img, 0, QColor(30, 52, 34), QColor(14, 26, 16), QColor(44, 72, 48));
    // Lit: a bright green bar, lighter at the top.
    paintHalf(img, kMeterHeight, QColor(120, 236, 96), QColor(24, 150, 32), QColor(196, 255, 176));
    return img;
}

}  // namespace kord
