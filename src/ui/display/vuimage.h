#pragma once
// The level meter's template picture (the main window's hidden `VUImage`):
// 130 x 32 pixels, 24 bits; rows 0..15 are the unlit meter, rows 16..31 the lit
// one. Columns 0..4 and 125..129 are the meter's two ends; every column
// between them is the same, so the picture can be stretched to any width by
// repeating column 5 (see MeterStrip).
//
// Threads: any (it only paints into a new image).
#include <QImage>

namespace kord {

constexpr int kVUImageWidth = 130;
constexpr int kVUImageHeight = 32;
constexpr int kMeterHeight = 16;

QImage VUImage();

}  // namespace kord
