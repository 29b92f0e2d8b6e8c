#pragma once
// The meter strip every channel panel draws its meter from: as wide as the
// meters (panel width - 100) and 32 pixels high, the unlit meter in rows
// 0..15 and the lit meter in rows 16..31. It is made from the template picture
// (VUImage) by keeping its 5 leftmost and 5 rightmost columns and stretching
// column 5 over the columns between them. Owned by the main window.
//
// Threads: main thread only.
#include <QImage>

namespace kord {

class MeterStrip {
public:
    // The template itself, 130 pixels wide.
    MeterStrip();
    // Rebuilds the strip at `width` pixels (at least the 10 columns of the ends).
    void rebuild(int width);
    const QImage& image() const { return image_; }
    int width() const { return image_.width(); }

private:
    QImage template_;
    QImage image_;
};

}  // namespace kord
