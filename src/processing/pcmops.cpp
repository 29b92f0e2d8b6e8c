#include "processing/pcmops.h"

#include <cmath>

namespace kord {

void normalize(int16_t* samples, uint32_t bytes, float gain) {
    const uint32_t count = bytes / 2;
    for (uint32_t i = 0; i < count; ++i) {
        float y = static_cast<float>(samples[i]) * gain;
        if (y > 32767.0f) y = 32767.0f;
        if (y < -32768.0f) y = -32768.0f;
        // The default rounding mode rounds halves to the even neighbour.
        samples[i] = static_cast<int16_t>(std::lrintf(y));
    }
}

uint32_t tomono(int16_t* samples, uint32_t bytes) {
    const uint32_t frames = bytes / 4;
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = static_cast<int16_t>(samples[2 * i] / 2 + samples[2 * i + 1] / 2);
    return frames * 2;
}

uint32_t tostereo(int16_t* samples, uint32_t bytes) {
    const uint32_t count = bytes / 2;
    // Backwards, so that no sample is overwritten before it is copied.
    for (uint32_t i = count; i-- > 0;) {
        int16_t s = samples[i];
        samples[2 * i] = s;
        samples[2 * i + 1] = s;
    }
    return count * 4;
}

}  // namespace kord
