#pragma once
// The record toggle of a channel panel: a flat-faced tool button showing one
// of the four looks of the record glyph (up, disabled, pressed while the mouse
// holds it, down while it is checked).
//
// Threads: main thread only.
#include <QImage>
#include <QToolButton>

namespace kord {

class RecordButton : public QToolButton {
    Q_OBJECT
public:
    explicit RecordButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage glyph_;
};

}  // namespace kord
