// A recording as the converter reads it: any bytes. The reader either refuses
// the header with its message or hands out the audio after it in blocks:
// from byte 44, or from after the "data" chunk's head where chunks stand
// between "fmt " and "data" (none found: no audio).
#include <cstdlib>
#include <cstring>

#include "fuzzsupport.h"
#include "processing/wavein.h"

using namespace kord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::base() + "Recordings/fuzz.wav";
    fuzz::writeBytes(path, data, size);
    TWavein in(path);
    if (in.valid()) {
        WAVEFORMATEX fx{};
        in.GetHeader(fx);
        if (fx.nChannels == 0 || fx.nSamplesPerSec == 0) std::abort();
        uint8_t block[8192];
        size_t total = 0;
        while (uint32_t got = in.read(block, sizeof block)) total += got;
        if (total != in.audioBytes() || in.audioBytes() > size) std::abort();
        if (size > 44 && std::memcmp(data + 36, "data", 4) == 0 && total != size - 44) std::abort();
    } else if (in.errstring().empty()) {
        std::abort();
    }
    fuzz::dropPosted();
    return 0;
}
