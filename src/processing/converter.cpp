#include "processing/converter.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/paths.h"
#include "processing/mainthread.h"
#include "processing/pcmops.h"
#include "processing/wavein.h"
#include "recording/acmwriter.h"
#include "recording/kordfile.h"

namespace kord {

namespace {

std::string withExtension(const std::string& path, const char* ext) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
    return path.substr(0, dot) + ext;
}

// Conversions run beside the capture threads: give the processor away after
// each read and each write.
void yieldProcessor() {
    std::this_thread::yield();
    sched_yield();
}

// Forces a finished file to disk before it takes the place of the recording.
bool syncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

opt mp3Options(const KORDdata& d) {
    opt o;
    o.mp3mode = d.mp3mode;
    o.vbrmax = d.vbrmax;
    o.bitrate = d.bitrate;
    o.avgbitrate = d.avgbitrate;
    o.vbrquality = d.vbrquality;
    o.mp3crc = d.mp3crc != 0;
    return o;
}

void log(const std::string& line) {
    try {
        logevent(line);
    } catch (...) {
    }
}

}  // namespace

TConverter::TConverter() : rawbuffer(new int16_t[kBufferBytes / 2]), report_(postNotice) {}

TConverter::~TConverter() = default;

uint32_t TConverter::readBlock(TWavein& reader) {
    uint32_t got = reader.read(rawbuffer.get(), kBlockBytes);
    yieldProcessor();
    return got;
}

bool TConverter::compress(const std::string& kordpath) {
    // A cancel request stays until the job it met has ended.
    struct ClearCancel {
        std::atomic<bool>& c;
        ~ClearCancel() { c.store(false); }
    } clearCancel{canceled};

    errorstring_.clear();
    fpath_.clear();
    // Start from an empty record: a descriptor cut short by a crash fills only
    // its first part, and nothing of the previous job may remain in the rest.
    fdata = KORDdata{};
    if (!readkordfile(kordpath, fdata)) return false;
    kordfile = kordpath;

    const std::string source = filePath(fdata);
    log("Compression started for: " + baseNameOf(source));
    gain = fdata.peakvalue > 0 ? 32767.0f / static_cast<float>(fdata.peakvalue) : 1.0f;
    if (!kordvalid(fdata)) {
        errorstring_ = "Converter: invalid KORD data";
        return false;
    }

    bool ok = fdata.format == 0 ? compresswave(source) : compressmp3(source);
    if (ok) {
        fdata.status = kStatusFinal;
        setFilePath(fdata, fpath_);
    } else {
        fdata.status = kStatusFailed;
    }
    writekordfile(kordfile, fdata);
    return ok;
}

bool TConverter::compresswave(const std::string& P) {
    // Named before anything can fail, so that a failure is reported under the
    // recording's name.
    fpath_ = P;
    TWavein pcmreader(P);
    if (!pcmreader.valid()) {
        errorstring_ = pcmreader.errstring();
        return false;
    }
    pcmreader.GetHeader(PCM);

    const int target = fdata.waveformat.fx.nChannels;
    const bool downmix = target < PCM.nChannels;
    const bool upmix = target > PCM.nChannels;
    if (downmix || upmix) {
        PCM.nChannels = downmix ? 1 : 2;
        PCM.nBlockAlign = static_cast<uint16_t>(PCM.nChannels * 2);
        PCM.nAvgBytesPerSec = PCM.nSamplesPerSec * PCM.nBlockAlign;
    }

    // Written beside the recording under a name of its own until complete.
    const std::string temp = withExtension(P, ".wave");
    TACMWriter writer(PCM, fdata.waveformat);
    try {
        writer.StartRecord(temp);
    } catch (const std::exception& e) {
        errorstring_ = e.what();
        return false;
    }

    bool failed = false;
    do {
        l = readBlock(pcmreader);
        if (l > 0) {
            try {
                if (downmix) l = tomono(rawbuffer.get(), l);
                if (cfg.normalize) normalize(rawbuffer.get(), l, gain);
                if (upmix) l = tostereo(rawbuffer.get(), l);
                writer.Write(rawbuffer.get(), l);
            } catch (const std::exception& e) {
                // The rest of the source is still read; the attempt has failed.
                if (!failed) errorstring_ = e.what();
                failed = true;
            }
        }
        yieldProcessor();
    } while (l > 0 && !canceled.load());

    try {
        writer.StopRecord();
    } catch (const std::exception& e) {
        if (!failed) errorstring_ = e.what();
        failed = true;
    }
    if (failed || canceled.load()) return false;

    // The new file takes the recording's name in one step: at no moment is
    // there neither the recording nor its converted form.
    if (!syncFile(temp) || ::rename(temp.c_str(), P.c_str()) != 0) {
        errorstring_ = "Can not replace " + P + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TConverter::compressmp3(const std::string& P) {
    fpath_ = withExtension(P, ".mp3");
    TWavein pcmreader(P);
    if (!pcmreader.valid()) {
        errorstring_ = pcmreader.errstring();
        return false;
    }
    pcmreader.GetHeader(PCM);
    MP3writer writer(fpath_, PCM.nChannels, fdata.samplerate, mp3Options(fdata), report_);
    if (!writer.isValid()) {
        errorstring_ = "Can not initialize MP3 encoder";
        return false;
    }
    do {
        l = readBlock(pcmreader);
        if (l > 0) {
            if (cfg.normalize) normalize(rawbuffer.get(), l, gain);
            writer.write(rawbuffer.get(), static_cast<int>(l));
        }
        yieldProcessor();
    } while (l > 0 && !canceled.load());

    // The source goes only once its MP3 is complete and on disk.
    const bool written = writer.close();
    if (canceled.load()) return false;
    if (!written) {
        errorstring_ = writer.fileError();
        return false;
    }
    ::unlink(P.c_str());
    return true;
}

}  // namespace kord
