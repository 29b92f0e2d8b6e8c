#include "ui/display/dbfs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kord {

namespace {
constexpr double kFullScale = 32767.0;
}

double levelToDbfs(int level) {
    if (level <= 0) return -std::numeric_limits<double>::infinity();
    return std::min(0.0, 20.0 * std::log10(level / kFullScale));
}

std::string dbfsText(int level) {
    const double db = levelToDbfs(level);
    if (std::isinf(db)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", db);
    // Levels just below full scale round to "-0.0"; that is 0.
    return std::string(text) == "-0.0 dBFS" ? "0.0 dBFS" : text;
}

int detectLevelThreshold(int detectLevel) {
    return static_cast<int>(std::lround(detectLevel * 32768.0 / 100.0));
}

int meterPositionDb(double db, int width) {
    if (width <= 1 || !(db > kMeterFloorDb)) return 0;
    const double span = std::min(db, 0.0) - kMeterFloorDb;
    return static_cast<int>(std::lround(span / -kMeterFloorDb * (width - 1)));
}

int meterPosition(int level, int width) { return meterPositionDb(levelToDbfs(level), width); }

std::vector<ScaleMark> meterScale(int width, int labelWidth, int gap) {
    // Every 10 dB, with -6 and -3 where a signal nears full scale; labels go
    // to 0 first and then leftwards wherever they do not crowd the last one.
    static const double marks[] = {0, -3, -6, -10, -20, -30, -40, -50, -60};
    std::vector<ScaleMark> out;
    int freeRight = std::numeric_limits<int>::max();
    for (double db : marks) {
        if (db < kMeterFloorDb) break;
        const int x = meterPositionDb(db, width);
        // A label is centred on its mark, kept inside the meter.
        const int left = std::clamp(x - labelWidth / 2, 0, std::max(0, width - labelWidth));
        const bool labelled = left + labelWidth + gap <= freeRight;
        if (labelled) freeRight = left;
        out.push_back({db, x, labelled});
    }
    return out;
}

}  // namespace kord
