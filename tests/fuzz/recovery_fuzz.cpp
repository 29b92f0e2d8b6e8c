// The audio of a recording a killed run left open, as the next start reads it
// back: any bytes, named by a descriptor at status 1. The reader either
// refuses the file with a reason or finds whole frames of 16-bit PCM and
// brings the header up to date, so that reading it again finds the same and
// changes nothing more; the finishing follows the reader's word.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzzsupport.h"
#include "platform/waveformat.h"
#include "recording/kordfile.h"
#include "recording/recovery.h"

using namespace kord;

namespace {

std::vector<char> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool recover(const std::string& path, RecoveredAudio& a, std::string& why) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) std::abort();
    const bool ok = recoverAudio(fd, a, why);
    close(fd);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string recordings = fuzz::base() + "Recordings";
    const std::string wav = recordings + "/10-00-00-Channel1.wav";
    const std::string kord = fuzz::base() + "Data/2024/05/01/10-00-00-Channel1.kord";
    static const bool described = [&] {
        std::filesystem::create_directories(fuzz::base() + "Data/2024/05/01");
        KORDdata d{};
        d.KORDdataversion = 2;
        d.started = d.stopped = 45413.4166;
        d.status = kStatusRecording;
        d.format = Codec::Mp3;
        d.samplerate = 8000;
        pcmformat(8000, 1, 16, d.waveformat);
        setChannelName(d, "Channel1");
        setFilePath(d, wav);
        return writekordfile(kord, d);
    }();
    if (!described) std::abort();
    fuzz::writeBytes(wav, data, size);

    RecoveredAudio a;
    std::string why;
    const bool ok = recover(wav, a, why);
    if (!ok) {
        if (why.empty()) std::abort();
        if (contents(wav) != std::vector<char>(data, data + size)) std::abort();  // refused: untouched
    } else {
        if (a.channels < 1 || a.channels > 2 || a.rate <= 0 || a.peak < 0 || a.peak > 32767) std::abort();
        if (a.frames < 0 || static_cast<size_t>(a.frames) * 2 * a.channels > size) std::abort();
        if (a.frames == 0 && a.peak != 0) std::abort();
        // Once brought up to date, the header stays as it is.
        const std::vector<char> fixed = contents(wav);
        if (fixed.size() != size) std::abort();
        RecoveredAudio again;
        if (!recover(wav, again, why) || again.frames != a.frames || again.peak != a.peak ||
            again.channels != a.channels || again.rate != a.rate || contents(wav) != fixed)
            std::abort();
    }
    if (finishUnfinished(kord, {recordings}, size % 2 == 1) != ok) std::abort();
    fuzz::dropPosted();
    return 0;
}
