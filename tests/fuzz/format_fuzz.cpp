// "format.dat" as stored: any bytes beside a sound settings file. Whatever
// it holds, the loaded output format is one the recorder can write.
#include <cstdlib>
#include <filesystem>

#include "config/config.h"
#include "fuzzsupport.h"

using namespace kord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz::appdata();
        config c;
        c.basepath = fuzz::base();
        defaultconfig(c);
        saveconfig(c);
        return true;
    }();
    (void)ready;
    fuzz::writeBytes(fuzz::base() + "format.dat", data, size);
    config c;
    loadconfig(c);
    if (!formatProblem(c.format.fx).empty()) std::abort();
    fuzz::dropPosted();
    return 0;
}
