/*
 * Implements the automatic gain step and a linear mapping, rounded to nearest, between the
 * 0..65535 volume scale and a mixer control's own raw range.
 */
#include "capture_system/agc.h"

#include <algorithm>
#include <cmath>

namespace kord::wdm {

// Each side is handled on its own. A peak cannot be both above kAgcLoud and below kAgcQuiet, so at
// most one step applies per side per block.
LineVolumes agcstep(LineVolumes v, int leftpeak, int rightpeak) {
    if (rightpeak > kAgcLoud && v.right > kAgcStep) v.right -= kAgcStep;
    if (leftpeak > kAgcLoud && v.left > kAgcStep) v.left -= kAgcStep;
    if (rightpeak > kAgcSilent && rightpeak < kAgcQuiet && v.right < kAgcCeiling) v.right += kAgcStep;
    if (leftpeak > kAgcSilent && leftpeak < kAgcQuiet && v.left < kAgcCeiling) v.left += kAgcStep;
    return v;
}

long volumeToRaw(int volume, long min, long max) {
    if (max <= min) return min;
    const double v = std::clamp(volume, 0, 65535);
    // Example: volume 32768 on a range of 0..100 gives lround(50.0008), which is 50.
    return min + std::lround(v * static_cast<double>(max - min) / 65535.0);
}

int rawToVolume(long raw, long min, long max) {
    if (max <= min) return 0;
    raw = std::clamp(raw, min, max);
    return static_cast<int>(
        std::lround(static_cast<double>(raw - min) * 65535.0 / static_cast<double>(max - min)));
}

}  // namespace kord::wdm
