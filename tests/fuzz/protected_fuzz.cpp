// The list of protected recordings ("protected.list") as stored: any bytes.
// Every line kept must name a descriptor below the data folder: joined to it
// and normalised it stays inside, and it is a key the list itself accepts.
#include <cstdlib>
#include <filesystem>

#include "fuzzsupport.h"
#include "recording/protectedlist.h"

using namespace kord;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string datapath = fuzz::base() + "Data";
    static const bool ready = [&] {
        fs::create_directories(datapath);
        return true;
    }();
    (void)ready;
    fuzz::writeBytes(protectedListPath(datapath), data, size);
    ProtectedList list(datapath);
    std::string error;
    if (!list.load(error)) return 0;
    const std::string inside = fs::path(datapath).lexically_normal().string() + "/";
    for (const std::string& key : list.keys()) {
        if (!validProtectionKey(key)) std::abort();
        const std::string joined = (fs::path(datapath) / key).lexically_normal().string();
        if (joined.rfind(inside, 0) != 0 || joined.find("/../") != std::string::npos) std::abort();
        if (protectionKey(datapath + "/" + key, datapath) != key) std::abort();
        if (!list.contains(datapath + "/" + key)) std::abort();
    }
    return 0;
}
