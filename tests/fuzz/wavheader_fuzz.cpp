// A recording as the converter reads it: any bytes. The reader either refuses
// the header with its message or hands out the audio after it in blocks:
// from byte 44, or from after the "data" chunk's head where chunks stand
// between "fmt " and "data" (none found: no audio). Its "bext" chunk, read
// for the time reference, is found only whole and inside the file, and what
// it says reads back the same once written again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fuzzsupport.h"
#include "platform/bwf.h"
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) std::abort();
    const std::optional<BextInfo> b = readBext(fd);
    ::close(fd);
    if (b) {
        if (size < 12 + 8 + kBextFixedBytes || b->description.size() > 256 || b->originator.size() > 32 ||
            b->originatorReference.size() > 32 || b->date.size() > 10 || b->time.size() > 8)
            std::abort();
        const std::vector<uint8_t> again = encodeBext(*b);
        const std::optional<BextInfo> back = decodeBext(again.data(), again.size());
        if (!back || back->timeReference != b->timeReference || back->date != b->date ||
            back->version != b->version)
            std::abort();
    }
    fuzz::dropPosted();
    return 0;
}
