// The settings file as stored: any bytes in "config.xml" beside a sound
// "format.dat". Loading never fails to its caller, whatever the file holds,
// and what it loads keeps the rules the rest of the recorder relies on.
#include <cstdlib>

#include "config/config.h"
#include "config/namerules.h"
#include "fuzzsupport.h"
#include "platform/paths.h"

using namespace kord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fWaveFormat f;
        pcmformat(8000, 1, 16, f);
        fuzz::writeBytes(fuzz::base() + "format.dat", reinterpret_cast<const uint8_t*>(&f), sizeof f);
        return true;
    }();
    (void)ready;
    fuzz::writeBytes(fuzz::base() + settingsFileName(), data, size);
    config c;
    loadconfig(c);
    if (validateMask(c.mask) != MaskProblem::None) std::abort();
    if (toNativePath(c.outpath).front() != '/') std::abort();
    for (int i = 0; i < std::min(std::max(c.chcount, 0), kMaxChannels); ++i)
        if (leavesFolder(c.channels[i].name) || toNativePath(c.channels[i].folder).front() != '/')
            std::abort();
    fuzz::dropPosted();
    return 0;
}
