/*
 * Rebuilds the meter strip at any width from the template: the 5 columns at each end are copied as
 * they are and the single interior column 5 is stretched across the columns between them.
 */
#include "ui/display/meterstrip.h"

#include <QPainter>
#include <algorithm>

#include "ui/display/vuimage.h"

namespace kord {

namespace {
constexpr int kEnd = 5;  // columns kept at each end
}

MeterStrip::MeterStrip() : template_(VUImage()), image_(template_) {}

void MeterStrip::rebuild(int width) {
    // Narrower requests become 10 pixels so the two ends never overlap; a width of 4 gives a
    // 10-pixel strip.
    width = std::max(width, 2 * kEnd);
    QImage strip(width, kVUImageHeight, QImage::Format_RGB888);
    QPainter p(&strip);
    p.drawImage(QPoint(0, 0), template_, QRect(0, 0, kEnd, kVUImageHeight));
    p.drawImage(QPoint(width - kEnd, 0), template_, QRect(kVUImageWidth - kEnd, 0, kEnd, kVUImageHeight));
    p.drawImage(QRect(kEnd, 0, width - 2 * kEnd, kVUImageHeight), template_,
                QRect(kEnd, 0, 1, kVUImageHeight));
    p.end();
    image_ = strip;
}

}  // namespace kord
