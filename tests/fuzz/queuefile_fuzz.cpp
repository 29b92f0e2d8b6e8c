// A queue file ("audiotask.kodb" or "brokenfiles.kodb") as stored: any bytes,
// with "$DATA" standing for the data folder (so the seeds can name it). Every
// line is checked as a descriptor of the data folder before it is read; no
// file outside the data folder is ever accepted.
#include <cstdlib>
#include <filesystem>

#include "fuzzsupport.h"
#include "processing/listfile.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"

using namespace kord;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string datapath = fuzz::base() + "Data";
    static const bool ready = [&] {
        // One sound descriptor for the lines to find.
        KORDdata d{};
        d.KORDdataversion = 2;
        d.status = kStatusFinished;
        d.samplerate = 8000;
        setFilePath(d, fuzz::base() + "Recordings/a.wav");
        writekordfile(datapath + "/a.kord", d);
        return true;
    }();
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; (at = text.find("$DATA", at)) != std::string::npos; at += datapath.size())
        text.replace(at, 5, datapath);
    const std::string list = fuzz::base() + "audiotask.kodb";
    fuzz::writeBytes(list, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::vector<std::string> lines;
    try {
        loadList(list, lines);
    } catch (const std::exception&) {
        return 0;
    }
    const std::string realData = fs::canonical(datapath).string() + "/";
    for (const std::string& line : lines) {
        KORDdata d{};
        std::string reason;
        if (!readStoredDescriptor(line, datapath, d, reason)) continue;
        std::error_code ec;
        if (fs::canonical(line, ec).string().rfind(realData, 0) != 0) std::abort();
    }
    fuzz::dropPosted();
    return 0;
}
