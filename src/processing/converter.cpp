#include "processing/converter.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/folderfd.h"
#include "platform/paths.h"
#include "platform/safepath.h"
#include "processing/mainthread.h"
#include "processing/pcmops.h"
#include "processing/wavein.h"
#include "recording/encoder.h"
#include "recording/inuse.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"
#include "recording/streamclock.h"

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

// What the job writes beside the recording: the codec WAV under a name of its
// own until it takes the recording's, the other formats under their own
// extension. A stored number this version does not know is converted to MP3.
const char* outputExtension(Codec format) {
    switch (format) {
        case Codec::Wav:
            return ".wave";
        case Codec::Flac:
            return ".flac";
        case Codec::Opus:
            return ".opus";
        default:
            return ".mp3";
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
    const Placement placed = placeFile(source, snap.folders, reason);
    if (placed == Placement::Refused) {
        logRefusal(source, reason + " (named by " + kordpath + ")");
        errorstring_ = "Refused " + source + ": " + reason;
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }

    // The converted file is written beside the recording, through the
    // recording's folder opened without following links: every file of the
    // job is created, renamed and deleted inside it.
    output_.reset();
    outDir_ = openFolderOfFileInside(source, snap.folders, reason);
    if (!outDir_ && placed == Placement::Inside) {
        logRefusal(source, reason + " (named by " + kordpath + ")");
        errorstring_ = "Refused " + source + ": " + reason;
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }

    readSourceBext(source);
    bool ok = fdata.format == Codec::Wav                                    ? compresswave(source)
              : fdata.format == Codec::Flac || fdata.format == Codec::Opus ? compressfile(source)
                                                                           : compressmp3(source);
    if (ok) return commit(source);
    if (stopped_) {
        // Stopped, not failed: the descriptor keeps the status it had, so the
        // job is taken up again at the next start, and the part written so
        // far goes (it is written anew then).
        if (output_)
            removeIfOurs(outDir_.get(), fileNameOf(withExtension(source, outputExtension(fdata.format))),
                         output_.get());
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
    // Every format but the codec WAV is written under its own name, and the
    // recording then goes; the codec WAV takes the recording's name.
    const bool beside = fdata.format != Codec::Wav;
    const std::string written = fileNameOf(beside ? fpath_ : pendingTemp_);
    // Someone who can write into the folder may have put something else at
    // the converted file's name while it was written: the recording then
    // stays, and the job fails.
    if (const int e = stillNamed(outDir_.get(), written, output_.get()); e != 0) {
        const std::string path = beside ? fpath_ : pendingTemp_;
        const std::string reason = e == ELOOP    ? "replaced by a symbolic link while it was written"
                                   : e == ENOENT ? "removed while it was written"
                                                 : "replaced while it was written";
        logRefusal(path, reason + " (named by " + kordfile + ")");
        errorstring_ = "Refused " + path + ": " + reason;
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }
    if (!writekordfile(kordfile, done)) {
        removeIfOurs(outDir_.get(), written, output_.get());
        errorstring_ = "KORD file could not be updated: " + kordfile;
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }
    if (beside) {
        unlinkat(outDir_.get(), fileNameOf(source).c_str(), 0);
    } else if (const int e = renameOurs(outDir_.get(), written, fileNameOf(source), output_.get()); e != 0) {
        // The new file takes the recording's name in one step; when it cannot,
        // the recording stays and the descriptor says the job failed.
        errorstring_ = "Can not replace " + source + ": " + std::strerror(e);
        removeIfOurs(outDir_.get(), written, output_.get());
        fdata.status = kStatusFailed;
        writekordfile(kordfile, fdata);
        return false;
    }
    fdata = done;
    return true;
}

void TConverter::readSourceBext(const std::string& source) {
    sourceBext_.reset();
    if (!outDir_) return;
    const int fd = ::openat(outDir_.get(), fileNameOf(source).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;  // the reader that follows says why
    sourceBext_ = readBext(fd);
    ::close(fd);
}

std::optional<uint64_t> TConverter::timeReferenceAt(int rate) const {
    if (!sourceBext_) return std::nullopt;
    return rescaleReference(sourceBext_->timeReference, static_cast<int>(PCM.nSamplesPerSec), rate);
}

std::vector<std::pair<std::string, std::string>> TConverter::outputMetadata(int rate) const {
    std::vector<std::pair<std::string, std::string>> m;
    if (const auto ref = timeReferenceAt(rate)) m.emplace_back(kTimeReferenceKey, std::to_string(*ref));
    return m;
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

bool TConverter::createOutput(const std::string& path) {
    // Created only where nothing but a file of an interrupted job stands: a
    // link at the name would carry the writing out of the recording folders.
    int err = 0;
    output_ = createFresh(outDir_.get(), fileNameOf(path), 0666, err);
    if (output_) return true;
    if (err != ELOOP && err != EEXIST) {
        errorstring_ = std::string("Can not open file: ") + std::strerror(err);
        return false;
    }
    const std::string reason = err == ELOOP ? "a symbolic link" : "not a regular file";
    logRefusal(path, reason + " (named by " + kordfile + ")");
    errorstring_ = "Refused " + path + ": " + reason;
    return false;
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
    if (!createOutput(temp)) return false;
    const int fd = fcntl(output_.get(), F_DUPFD_CLOEXEC, 0);
    // A Broadcast WAV stays one, its reference at the codec's rate.
    std::optional<BextInfo> bext = sourceBext_;
    if (bext)
        bext->timeReference = rescaleReference(bext->timeReference, static_cast<int>(PCM.nSamplesPerSec),
                                               static_cast<int>(fdata.waveformat.fx.nSamplesPerSec));
    if (!encode(pcmreader, *makeWaveEncoder(temp, fd, PCM, fdata.waveformat, bext ? &*bext : nullptr), mix))
        return false;
    pendingTemp_ = temp;
    return true;
}

bool TConverter::compressmp3(const std::string& P) {
    fpath_ = withExtension(P, ".mp3");
    TWavein pcmreader(P);
    if (!sourceReady(pcmreader)) return false;
    if (!createOutput(fpath_)) return false;
    const int fd = fcntl(output_.get(), F_DUPFD_CLOEXEC, 0);
    // The source goes (commit) only once its MP3 is complete and on disk.
    return encode(pcmreader,
                  *makeMp3Encoder(fpath_, fd, PCM.nChannels, fdata.samplerate, mp3Options(fdata), report_,
                                  timeReferenceAt(fdata.samplerate)),
                  Mix::Keep);
}

bool TConverter::compressfile(const std::string& P) {
    fpath_ = withExtension(P, outputExtension(fdata.format));
    TWavein pcmreader(P);
    if (!sourceReady(pcmreader)) return false;
    if (!createOutput(fpath_)) return false;
    const int fd = fcntl(output_.get(), F_DUPFD_CLOEXEC, 0);
    const codecs::FileFormat format = fdata.format == Codec::Flac ? codecs::FileFormat::Flac : codecs::FileFormat::Opus;
    const flacopusopt options{flacLevel(fdata), opusKbps(fdata)};
    // The audio's own rate, as its header says: FLAC gives back exactly these samples.
    const int rate = static_cast<int>(PCM.nSamplesPerSec);
    // The time reference counts the frames a decoder gives: an Opus file
    // decodes at 48 kHz whatever rate it was encoded at.
    std::map<std::string, std::string> tags;
    for (auto& [key, value] : outputMetadata(format == codecs::FileFormat::Opus ? 48000 : rate)) tags[key] = value;
    return encode(pcmreader, *makeFileEncoder(fd, format, PCM.nChannels, rate, options, tags), Mix::Keep);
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
