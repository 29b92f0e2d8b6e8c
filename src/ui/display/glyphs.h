#pragma once
// The record button's picture ("GLYPH"): 64 x 16 pixels, four 16 x 16 images
// side by side for the button's up, disabled, pressed and down looks. Up is a
// dark record dot (not recording), down a lit one (recording).
//
// Threads: any (it only paints into a new image).
#include <QImage>

namespace kord {

enum class GlyphLook { Up = 0, Disabled = 1, Pressed = 2, Down = 3 };

constexpr int kGlyphSize = 16;

QImage recordGlyph();
// One look cut out of the picture.
QImage glyphImage(const QImage& glyph, GlyphLook look);

}  // namespace kord
