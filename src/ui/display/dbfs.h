#pragma once
// Levels in decibels relative to full scale. A level is a 16-bit peak
// magnitude, 0..32767 (a voice-activation threshold may be 32768); full scale,
// 32767, is 0 dBFS, and silence has no finite value. The meters draw on a
// scale from kMeterFloorDb to 0 dBFS.
//
// Threads: any (pure functions).
#include <string>
#include <vector>

namespace kord {

// The quietest level the meters show; anything at or below it is unlit.
constexpr double kMeterFloorDb = -60.0;

// 20 * log10(level / 32767), at most 0; -infinity for a level of 0 or below.
double levelToDbfs(int level);
// The value as people read it: "-6.0 dBFS", "-inf dBFS" for silence.
std::string dbfsText(int level);
// The threshold (0..32768) of a voice-activation detect level (1..100), as the
// channel computes it: level * 32768 / 100, rounded.
int detectLevelThreshold(int detectLevel);

// Position of a level on a meter `width` pixels wide (columns 0..width-1):
// the number of lit columns, 0 at or below the floor, width - 1 at full scale.
int meterPosition(int level, int width);
// Position of a dBFS value on the same meter.
int meterPositionDb(double db, int width);

// The scale marks of a meter `width` pixels wide, in dBFS, from 0 down to
// the floor. `labelled` marks have room for their text (labelWidth pixels
// each, `gap` between them); the others are ticks only.
struct ScaleMark {
    double db;
    int x;
    bool labelled;
};
std::vector<ScaleMark> meterScale(int width, int labelWidth, int gap = 3);

}  // namespace kord
