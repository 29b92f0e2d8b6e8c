// A descriptor file as stored in the data folder: any bytes. The checks
// either refuse it or hand on a record whose text fields decode and whose
// dates are numbers.
#include <cmath>
#include <cstdlib>

#include "fuzzsupport.h"
#include "recording/kordtrust.h"

using namespace kord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string datapath = fuzz::base() + "Data";
    const std::string path = datapath + "/10-00-00-Channel1.kord";
    fuzz::writeBytes(path, data, size);
    KORDdata d{};
    std::string reason;
    if (readStoredDescriptor(path, datapath, d, reason)) {
        if (!std::isfinite(d.started) || !std::isfinite(d.stopped)) std::abort();
        if (d.status < kStatusRecording || d.status > kStatusFailed) std::abort();
        (void)channelName(d).size();
        (void)filePath(d).size();
    } else if (size == sizeof(KORDdata) && reason.empty()) {
        std::abort();  // a whole file is either accepted or refused with a reason
    }
    fuzz::dropPosted();
    return 0;
}
