/*
 * Paints the record toggle as the style's bare tool-button frame with one 16 x 16 look of the
 * record glyph centred on it, chosen from whether the button is enabled, held down or checked.
 */
#include "ui/display/recordbutton.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "ui/display/glyphs.h"

namespace kord {

RecordButton::RecordButton(QWidget* parent) : QToolButton(parent), glyph_(recordGlyph()) {
    setCheckable(true);
    setAutoRaise(false);
    setFocusPolicy(Qt::TabFocus);
}

void RecordButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // Icon and text are cleared so the style paints only the frame and the glyph lands on an empty
    // face.
    opt.icon = QIcon();
    opt.text.clear();
    p.drawComplexControl(QStyle::CC_ToolButton, opt);

    GlyphLook look = GlyphLook::Up;
    // Disabled wins over pressed, and pressed over checked.
    if (!isEnabled())
        look = GlyphLook::Disabled;
    else if (isDown())
        look = GlyphLook::Pressed;
    else if (isChecked())
        look = GlyphLook::Down;
    const int shift = (isDown() || isChecked()) ? 1 : 0;  // the face moves in when sunk
    const QPoint at((width() - kGlyphSize) / 2 + shift, (height() - kGlyphSize) / 2 + shift);
    p.drawImage(at, glyphImage(glyph_, look));
}

}  // namespace kord
