// The catalogue's outbox file as stored: any bytes. Opening never crashes;
// what it keeps is whole changes in rising order, the file is cut back to
// exactly them, and a change appended afterwards reads back after them.
#include <cstdlib>
#include <filesystem>

#include "catalogue/outbox.h"
#include "fuzzsupport.h"

using namespace kord;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string folder = fuzz::base() + "Outbox";
    static const bool ready = [&] {
        fs::create_directories(folder);
        return true;
    }();
    (void)ready;
    fs::remove(folder + "/" + Outbox::kDeliveredFile);
    fuzz::writeBytes(folder + "/" + Outbox::kFile, data, size);
    size_t good = 0;
    const std::vector<Change> parsed = parseOutbox({data, size}, good);
    if (good > size) std::abort();
    size_t kept = 0;
    {
        Outbox box(folder, 1 << 20);
        std::string error;
        if (!box.open(error)) return 0;
        const std::vector<Change> pending = box.pending(SIZE_MAX);
        for (size_t i = 0; i < pending.size(); ++i) {
            if (i > 0 && pending[i].seq <= pending[i - 1].seq) std::abort();
            if (decodeChange(encodeChange(pending[i])) != pending[i]) std::abort();
        }
        if (fs::file_size(folder + "/" + Outbox::kFile) != good) std::abort();
        kept = pending.size();
        Change c;
        c.recording = "2026/01/01/a.kord";
        c.path = "/rec/a.wav";
        if (box.append({c}) != 1) return 0;  // over the bound: dropped, as it should be
    }
    Outbox again(folder, 1 << 20);
    std::string error;
    if (!again.open(error) || again.backlog() != kept + 1) std::abort();
    if (again.pending(SIZE_MAX).back().recording != "2026/01/01/a.kord") std::abort();
    return 0;
}
