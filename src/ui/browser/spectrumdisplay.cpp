/*
 * Feeds each audio block to the spectrum model and paints the frame it returns into an off-screen
 * image, then blends that frame with a trail of earlier frames and shows the result. basic_ holds
 * the bare frame, backImg_ the trail and fade_ the picture painted on screen. Every colour or mode
 * change refills all three with the background, so no old picture survives it. Outside mode
 * vmNone, each frame is mixed with the trail, and the trail is re-stamped at the frame's offset so
 * that old shapes drift.
 */
#include "ui/browser/spectrumdisplay.h"

#include <QMouseEvent>
#include <QPainter>

namespace kord {

namespace {

constexpr int kW = SpectrumModel::kWidth, kH = SpectrumModel::kHeight;
// 200/255 is about 0.78. Where the trail is background and the new frame is foreground, the shown
// pixel is roughly 0.22 × foreground + 0.78 × background.
constexpr double kFrameAlpha = 200.0 / 255.0;  // how strongly the trail shows through

// A colour stored as 0x00BBGGRR.
QColor storedColor(int v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

}  // namespace

TSpectrumDisplay::TSpectrumDisplay(QWidget* parent)
    : QWidget(parent),
      back_(storedColor(16230240)),
      fore_(0, 0, 128),
      basic_(kW, kH, QImage::Format_RGB32),
      backImg_(kW, kH, QImage::Format_RGB32),
      fade_(kW, kH, QImage::Format_RGB32) {
    setObjectName("Disp");
    setFixedSize(kW, kH);
    setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted
    // The images start with undefined pixels and the widget is opaque, so the ClearVisual inside
    // this call must fill them before the first paint.
    SwitchVisual(vmFFT2);
}

void TSpectrumDisplay::ClearVisual() {
    basic_.fill(back_);
    backImg_.fill(back_);
    fade_.fill(back_);
    update();
}

void TSpectrumDisplay::ResetVisual() {
    ClearVisual();
    model_.ResetVisual();
}

void TSpectrumDisplay::SwitchVisual(TVisualMode m) {
    model_.SwitchVisual(m);
    ClearVisual();
}

void TSpectrumDisplay::setBackcolor(QColor c) {
    back_ = c;
    ResetVisual();
}

void TSpectrumDisplay::setForecolor(QColor c) {
    fore_ = c;
    ResetVisual();
}

void TSpectrumDisplay::event(const void* buffer, int bsize, int interval, int frequency, int channels,
                             int bits, bool isFloat) {
    // A hidden view does not feed the model either, so the model's state does not advance while
    // the view is hidden.
    if (!isVisible()) return;
    draw(model_.event(buffer, bsize, interval, frequency, channels, bits, isFloat));
}

void TSpectrumDisplay::draw(const SpectrumFrame& f) {
    basic_.fill(back_);
    {
        QPainter p(&basic_);
        for (const SpectrumRect& r : f.rects) {
            switch (r.fill) {
                case SpectrumRect::Solid:
                    p.fillRect(r.x, r.y, r.w, r.h, fore_);
                    break;
                case SpectrumRect::HorizontalHatch:
                case SpectrumRect::DiagonalCross:
                    p.fillRect(r.x, r.y, r.w, r.h,
                               QBrush(fore_, r.fill == SpectrumRect::HorizontalHatch ? Qt::HorPattern
                                                                                     : Qt::DiagCrossPattern));
                    p.setPen(QPen(fore_, 1, Qt::DotLine));
                    // The outline is one pixel smaller so the 1-pixel pen stays inside the filled
                    // area: for x 10 and w 5 it spans columns 10 to 14.
                    p.drawRect(r.x, r.y, r.w - 1, r.h - 1);
                    break;
            }
        }
        for (const SpectrumLine& l : f.lines) {
            p.setPen(QPen(fore_, 1, l.dotted ? Qt::DotLine : Qt::SolidLine));
            p.drawLine(l.x1, l.y1, l.x2, l.y2);
        }
    }
    if (model_.mode() == vmNone) {
        fade_ = basic_.copy();
        backImg_ = basic_.copy();
    } else {
        // The new frame, with the older ones showing through it, becomes the
        // picture shown; it also becomes the trail, shifted a little so that
        // older frames drift.
        fade_ = basic_.copy();
        {
            QPainter p(&fade_);
            p.setOpacity(kFrameAlpha);
            p.drawImage(0, 0, backImg_);
        }
        QPainter p(&backImg_);
        p.drawImage(f.fadeX, f.fadeY, fade_);
    }
    update();
}

void TSpectrumDisplay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (width() == kW && height() == kH)
        p.drawImage(0, 0, fade_);
    else
        p.drawImage(rect(), fade_);
}

void TSpectrumDisplay::mousePressEvent(QMouseEvent* e) {
    // Clearing after the mode change keeps the old mode's trail off the new mode's frames.
    model_.nextMode();
    ClearVisual();
    e->accept();
}

}  // namespace kord
