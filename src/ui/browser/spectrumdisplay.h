#pragma once
// TSpectrumDisplay: the small animated view of what the player plays. Each
// timer tick hands it the audio at the play position; its model (the
// display library) reduces that and lays out the frame, which is drawn off
// screen, blended over the previous frames for a trail and shown. A click
// switches to the next mode.
//
// Threads: user-interface thread only.
#include <QColor>
#include <QImage>
#include <QWidget>

#include "display/spectrum.h"

namespace kord {

class TSpectrumDisplay : public QWidget {
    Q_OBJECT
public:
    explicit TSpectrumDisplay(QWidget* parent = nullptr);

    // One animation frame (nothing while the view is hidden).
    void event(const void* buffer, int bsize, int interval, int frequency, int channels, int bits,
               bool isFloat);
    void SwitchVisual(TVisualMode m);
    TVisualMode visualmode() const { return model_.mode(); }
    // Back to the background colour, bands and peaks at 0.
    void ResetVisual();
    void ClearVisual();

    QColor backcolor() const { return back_; }
    QColor forecolor() const { return fore_; }
    void setBackcolor(QColor c);
    void setForecolor(QColor c);
    const SpectrumModel& model() const { return model_; }
    // The picture shown now, at the drawing size.
    const QImage& shown() const { return fade_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void draw(const SpectrumFrame& f);
    using QWidget::event;

    SpectrumModel model_;
    QColor back_, fore_;
    QImage basic_, backImg_, fade_;  // the frame drawn, the trail, the picture shown
};

}  // namespace kord
