#include "processing/converter.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/paths.h"
#include "platform/safepath.h"
#include "processing/mainthread.h"
#include "processing/pcmops.h"
#include "processing/wavein.h"
#include "recording/encoder.h"
#include "recording/inuse.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"

namespace kord {

namespace {

// Conversions run beside the capture threads: give the processor away after
// each read and each write.
void yieldProcessor() {
    std::this_thread::yield();
    sched_yield();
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
    pendingTemp_.clear();
    stopped_ = false;
    // The recording is ours until the job ends: the browser leaves it alone
    // meanwhile, and one it is deleting right now is waited for (and then
    // found gone).
    RecordingClaim claim(kordpath, RecordingClaim::Mode::Wait);
    const CfgSnapshot snap = cfgSnapshot();
    normalize_ = snap.normalize;
    // Start from an empty record: nothing of the previous job may remain.
    fdata = KORDdata{};
    std::string reason;
    if (!readStoredDescriptor(kordpath, snap.datapath, fdata, reason)) {
        // Not a descriptor of the data folder, or a damaged one: it is not
        // rewritten, and nothing it names is touched.
        if (!reason.empty()) {
            logRefusal(kordpath, reason);
            errorstring_ = "Refused " + kordpath + ": " + reason;
        }
        return false;
    }
    kordfile = kordpath;

    const std::string source = filePath(fdata);
    logevent("Compression started for: " + baseNameOf(source));
    gain = fdata.peakvalue > 0 ? 32767.0f / static_cast<float>(fdata.peakvalue) : 1.0f;
    if (!kordvalid(fdata)) {
        errorstring_ = "Converter: invalid KORD data";
        return false;
    }
    // The audio is read, replaced and deleted: only a file of the recording
    // folders. One that is simply gone is left to the reader to report.
    if (placeFile(source, snap.folders, reason) == Placement::Refused) {
        logRefusal(source, reason + " (named by " + kordpath + ")");
        errorstring_ = "Refused " + source + ": " + reason;
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }

    // The converted file is written beside the recording: a link standing at
    // its name would carry the writing out of the recording folders.
    const std::string output = withExtension(source, fdata.format == 0 ? ".wave" : ".mp3");
    struct stat st {};
    if (lstat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        reason = S_ISLNK(st.st_mode) ? "a symbolic link" : "not a regular file";
        logRefusal(output, reason + " (named by " + kordpath + ")");
        errorstring_ = "Refused " + output + ": " + reason;
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }

    bool ok = fdata.format == 0 ? compresswave(source) : compressmp3(source);
    if (ok) return commit(source);
    if (stopped_) {
        // Stopped, not failed: the descriptor keeps the status it had, so the
        // job is taken up again at the next start, and the part written so
        // far goes (it is written anew then).
        removeFileInside(output, snap.folders, reason);
        return false;
    }
    fdata.status = kStatusFailed;
    writekordfile(kordfile, fdata);
    return false;
}

// The descriptor is brought up to date before the recording gives way to its
// converted form, so that at no moment does a final file exist that no
// descriptor names; a descriptor that cannot be written fails the job and
// leaves the recording as it was.
bool TConverter::commit(const std::string& source) {
    KORDdata done = fdata;
    done.status = kStatusFinal;
    setFilePath(done, fpath_);
    const bool mp3 = fdata.format != 0;
    if (!writekordfile(kordfile, done)) {
        ::unlink(mp3 ? fpath_.c_str() : pendingTemp_.c_str());
        errorstring_ = "KORD file could not be updated: " + kordfile;
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }
    if (mp3) {
        ::unlink(source.c_str());
    } else if (::rename(pendingTemp_.c_str(), source.c_str()) != 0) {
        // The new file takes the recording's name in one step; when it cannot,
        // the recording stays and the descriptor says the job failed.
        errorstring_ = "Can not replace " + source + ": " + std::strerror(errno);
        ::unlink(pendingTemp_.c_str());
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }
    fdata = done;
    return true;
}

bool TConverter::sourceReady(const TWavein& reader) {
    if (!reader.valid()) {
        errorstring_ = reader.errstring();
        return false;
    }
    reader.GetHeader(PCM);
    // Nothing to convert: an encoder would still write a file of its own
    // framing that players refuse.
    if (reader.audioBytes() < std::max<uint64_t>(PCM.nBlockAlign, 1)) {
        errorstring_ = "WaveIn: no audio, the recording holds only its header";
        return false;
    }
    return true;
}

bool TConverter::compresswave(const std::string& P) {
    // Named before anything can fail, so that a failure is reported under the
    // recording's name.
    fpath_ = P;
    TWavein pcmreader(P);
    if (!sourceReady(pcmreader)) return false;

    const int target = fdata.waveformat.fx.nChannels;
    const Mix mix = target < PCM.nChannels ? Mix::ToMono : target > PCM.nChannels ? Mix::ToStereo : Mix::Keep;
    if (mix != Mix::Keep) {
        PCM.nChannels = mix == Mix::ToMono ? 1 : 2;
        PCM.nBlockAlign = static_cast<uint16_t>(PCM.nChannels * 2);
        PCM.nAvgBytesPerSec = PCM.nSamplesPerSec * PCM.nBlockAlign;
    }

    // Written beside the recording under a name of its own until complete;
    // commit() lets it take the recording's name.
    const std::string temp = withExtension(P, ".wave");
    if (!encode(pcmreader, *makeWaveEncoder(temp, PCM, fdata.waveformat), mix)) return false;
    pendingTemp_ = temp;
    return true;
}

bool TConverter::compressmp3(const std::string& P) {
    fpath_ = withExtension(P, ".mp3");
    TWavein pcmreader(P);
    if (!sourceReady(pcmreader)) return false;
    // The source goes (commit) only once its MP3 is complete and on disk.
    return encode(pcmreader,
                  *makeMp3Encoder(fpath_, PCM.nChannels, fdata.samplerate, mp3Options(fdata), report_),
                  Mix::Keep);
}

bool TConverter::encode(TWavein& reader, Encoder& out, Mix mix) {
    if (!out.ready()) {
        errorstring_ = out.error();
        return false;
    }
    bool ok = true;
    do {
        l = readBlock(reader);
        if (l > 0) {
            if (mix == Mix::ToMono) l = tomono(rawbuffer.get(), l);
            if (normalize_) normalize(rawbuffer.get(), l, gain);
            if (mix == Mix::ToStereo) l = tostereo(rawbuffer.get(), l);
            // After a failed write the attempt has failed: the rest of the
            // source is not worth reading.
            ok = out.write(rawbuffer.get(), l);
        }
        yieldProcessor();
    } while (ok && l > 0 && !canceled.load());
    // Finished even when failed or cancelled, so no file stays open.
    const bool finished = out.finish();
    stopped_ = canceled.load();
    if (!finished || stopped_) {
        errorstring_ = out.error();
        return false;
    }
    return true;
}

}  // namespace kord
