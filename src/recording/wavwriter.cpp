#include "recording/wavwriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "access/version.h"
#include "config/config.h"
#include "core/eventlog.h"
#include "platform/bwf.h"
#include "platform/clock.h"
#include "platform/folderfd.h"
#include "platform/paths.h"
#include "platform/postqueue.h"
#include "recording/acmwriter.h"
#include "recording/freename.h"
#include "recording/kordfile.h"
#include "recording/naming.h"

namespace kord {

namespace {

constexpr int kLength[8] = {1, 5, 15, 20, 30, 60, 120, 180};
constexpr int kStep[8] = {1, 5, 15, 20, 30, 60, 60, 30};

int clampIndex(int i) { return std::clamp(i, 0, 7); }

// The folder of `file`, made when missing. `root` is the user's folder (a
// link there is followed); the folders below it come from a naming mask and
// are made and opened step by step without following links, so a link
// planted among them cannot send a recording out of the folder.
UniqueFd makeFolderOf(const std::string& file, const std::string& root) {
    std::string folder = folderOf(file);
    int err = 0;
    UniqueFd dir = openFolderBelow(folder, {toNativePath(root)}, true, err);
    if (!dir) {
        const std::string why = std::strerror(err);
        throw RecordingRefused("Could not create directory structure: " + folder + "\n" + why,
                               "the folder " + folder + " cannot be made (" + why + ")");
    }
    return dir;
}

// Log lines are one line each.
std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string joinPath(const std::string& folder, const std::string& rel) {
    std::string f = toNativePath(folder);
    if (!f.empty() && f.back() != '/') f += '/';
    return f + toNativePath(rel);
}

}  // namespace

int splitLengthMinutes(int i) { return kLength[clampIndex(i)]; }
int splitStepMinutes(int i) { return kStep[clampIndex(i)]; }

WAVwriter::WAVwriter(std::function<ShortRecordingRule()> shortRule, const WAVEFORMATEX& fPCM,
                     const WAVEFORMATEX& asioPCM)
    : tPCM(asioPCM), PCM(fPCM), shortRule_(std::move(shortRule)) {}

WAVwriter::~WAVwriter() {
    try {
        StopRecord();
    } catch (const std::exception& e) {
        logevent(std::string("Could not finish recording: ") + e.what());
    }
}

TDateTime WAVwriter::alignsplittime(TDateTime t, int splitinterval) {
    CalendarTime c = decodeDateTime(t);
    c.minute -= c.minute % splitStepMinutes(splitinterval);
    c.second = 0;
    c.millisecond = 0;
    return encodeDateTime(c);
}

bool WAVwriter::isfinalformat() const {
    const CfgOptions o = cfgOptions();
    KORDdata d{};
    d.format = o.codec;
    d.waveformat = o.format;
    return isFinalFormat(d, static_cast<int>(PCM.nSamplesPerSec), PCM.nChannels, o.normalize);
}

void WAVwriter::refreshSplitOptions() {
    if (cfgGeneration() == optsGen_) return;
    const CfgOptions o = cfgOptions(&optsGen_);
    splitinterval_ = o.splitinterval;
    timealign_ = o.timealign;
    overlap_ = o.overlap;
}

void WAVwriter::StartRecord(const std::string& path, const std::string& name, TDateTime stime) {
    if (recordnow) return;
    const CfgOptions snap = cfgOptions(&optsGen_);
    splitinterval_ = snap.splitinterval;
    timealign_ = snap.timealign;
    overlap_ = snap.overlap;
    fpeak = 0;
    starttime = stime;
    myname = name;
    mypath = path;
    const std::string audioBase = joinPath(mypath, expandmask(name, snap.mask, stime));
    const std::string kordBase = joinPath(snap.datapath, expandmask(name, kDescriptorMask, stime));
    // Two recordings of a channel can start within one second: the later
    // ones are numbered (see freename.h); the audio name is claimed by
    // creating the file, so not even a second writer can take it meanwhile.
    // The descriptor's folder (the day's folder under the data folder) is made
    // before any audio name is claimed: a day folder that cannot be made is an
    // outage like a full disk, and leaves no empty recording behind for each
    // attempt.
    makeFolderOf(kordBase, snap.datapath);
    std::string audio, kord;
    UniqueFd audioFile, audioDir;
    for (int n = freeRecordingNumber(audioBase, kordBase);;
         n = freeRecordingNumber(audioBase, kordBase, n + 1)) {
        audio = numberedName(audioBase, n, ".wav");
        kord = numberedName(kordBase, n, ".kord");
        // A descriptor holds at most 260 characters of path: a cut path would
        // point at nothing, so such a recording is refused with a clear error.
        if (utf16Length(audio) > kFilePathUnits)
            throw RecordingRefused(
                "Recording path longer than " + std::to_string(kFilePathUnits) + " characters: " + audio,
                "its file path would be longer than " + std::to_string(kFilePathUnits) + " characters");
        audioDir = makeFolderOf(audio, mypath);
        int err = 0;
        audioFile = claimNewFile(audioDir.get(), fileNameOf(audio), err);
        if (audioFile) break;
        if (err != EEXIST) {
            const std::string why = std::strerror(err);
            throw RecordingRefused("Can not open file: " + audio + " (" + why + ")",
                                   "no file can be created in " + folderOf(audio) + " (" + why + ")");
        }
    }

    // A Broadcast WAV states where its first frame lies: the next one
    // handed over.
    std::optional<BextInfo> bext;
    if (snap.bwf) {
        syncOwnClock(stime);
        const FrameOrigin o = originOf(clock_);
        bext = BextInfo{};
        bext->description = name;
        bext->originator = productName();
        bext->originatorReference = productName() + " " + fileVersion();
        bext->date = o.date;
        bext->time = o.time;
        bext->timeReference = rescaleReference(o.timeReference, clock_.rate, static_cast<int>(PCM.nSamplesPerSec));
    }

    KORDdata d{};
    d.KORDdataversion = 2;
    d.started = d.stopped = starttime;
    d.peakvalue = 0;
    d.status = kStatusRecording;
    d.format = snap.codec;
    setChannelName(d, myname);
    setFilePath(d, audio);
    d.samplerate = static_cast<int32_t>(PCM.nSamplesPerSec);
    d.waveformat = snap.format;
    d.mp3mode = snap.mp3.mp3mode;
    d.vbrmax = snap.mp3.vbrmax;
    d.bitrate = snap.mp3.bitrate;
    d.avgbitrate = snap.mp3.avgbitrate;
    d.vbrquality = snap.mp3.vbrquality;
    d.mp3crc = snap.mp3.mp3crc ? 1 : 0;
    setFlacOpusOptions(d, d.format, snap.flacopus.flaclevel, snap.flacopus.opuskbps);
    d.handle = 0;

    // The audio file is opened before its descriptor is posted, so a file that
    // cannot be created never leaves a descriptor pointing at nothing.
    fWaveFormat dest{};
    dest.fx = PCM;
    auto w = std::make_unique<TACMWriter>(tPCM, dest);
    try {
        // Written through the file claimed above (the writer gets a second
        // descriptor of it; this one tells whether the name is still ours).
        w->StartRecord(audio, fcntl(audioFile.get(), F_DUPFD_CLOEXEC, 0), audioDir.get(),
                       bext ? &*bext : nullptr);
    } catch (const std::exception& e) {
        removeIfOurs(audioDir.get(), fileNameOf(audio), audioFile.get());  // the name claimed above
        const int err = w->fileError();
        const std::string why = err ? std::string(std::strerror(err)) : std::string(e.what());
        throw RecordingRefused(std::string(e.what()) + ": " + audio + (err ? " (" + why + ")" : ""),
                               "no file can be created in " + folderOf(audio) + " (" + why + ")");
    }

    fname = audio;
    fdata = d;
    kordpath = kord;
    writer1 = std::move(w);
    fnormalize_ = snap.normalize;
    framesInFile_ = 0;
    leadFrames_ = 0;
    postkordfile(kordpath, fdata, MessageId::CreateKORDFile);
    logevent("New file: " + baseNameOf(fname));
    recordnow = true;
    splittime = timealign_ ? alignsplittime(starttime, splitinterval_) : starttime;
    lastNameCheck_ = stime;
}

int64_t WAVwriter::framesBeforeSplit(TDateTime t, int64_t offset, int64_t n) const {
    const int64_t rate = std::max<int64_t>(1, tPCM.nSamplesPerSec);
    const int64_t lengthMs = int64_t{splitLengthMinutes(splitinterval_)} * 60000;
    int64_t left;
    if (timealign_) {
        // The boundary by the clock, counted in frames from the block's start.
        const int64_t ms = millisecondsBetween(t, addMilliseconds(splittime, lengthMs));
        left = (ms * rate + 999) / 1000 - offset;
        if (ms <= 0) left = 0;
    } else {
        // By the audio itself: the clock's jitter cannot stretch a file.
        left = lengthMs * rate / 1000 - framesInFile_;
    }
    left = std::max<int64_t>(left, 0);
    return left < n ? left : -1;
}

TDateTime WAVwriter::blockTime(int64_t frames) {
    // The storage thread hands over a batch of blocks at one held time: the
    // blocks after the first follow it by the audio before them.
    const int64_t rate = std::max<int64_t>(1, tPCM.nSamplesPerSec);
    TDateTime t = now();
    if (t == heldAt_) {
        t = addMilliseconds(t, heldFrames_ * 1000 / rate);
        heldFrames_ += frames;
    } else {
        heldAt_ = t;
        heldFrames_ = frames;
    }
    return t;
}

void WAVwriter::passed(int BufferSize) {
    const int64_t frames = BufferSize / static_cast<int64_t>(std::max<uint32_t>(1, tPCM.nBlockAlign));
    clock_.frame = runPosition(blockTime(frames)) + frames;
}

void WAVwriter::rewindClock(int64_t frames) {
    if (clock_.known) clock_.frame -= frames;
}

void WAVwriter::expectFrame(const StreamPosition& p) {
    if (!p.known) return;
    clock_ = p;
    told_ = cardClock_ = true;
}

void WAVwriter::syncOwnClock(TDateTime t) {
    if (told_ || cardClock_) return;
    const int rate = static_cast<int>(std::max<uint32_t>(1, tPCM.nSamplesPerSec));
    const SysTime at = fromDateTime(t);
    if (clock_.known && clock_.rate == rate) {
        const auto expected = clock_.anchor + std::chrono::duration_cast<SysTime::duration>(
                                                  std::chrono::nanoseconds(clock_.frame * 1000000000 / rate));
        const auto off = at > expected ? at - expected : expected - at;
        if (off <= std::chrono::seconds(1)) return;
    }
    clock_ = {true, at, rate, 0};
}

int64_t WAVwriter::runPosition(TDateTime t) {
    syncOwnClock(t);
    told_ = false;
    return clock_.frame;
}

TDateTime WAVwriter::nextBlockTime() const {
    const int64_t rate = std::max<int64_t>(1, tPCM.nSamplesPerSec);
    const TDateTime t = now();
    return t == heldAt_ ? addMilliseconds(t, heldFrames_ * 1000 / rate) : t;
}

int WAVwriter::writeBefore(const void* P, int BufferSize, int peak) {
    if (!recordnow) return 0;
    const int64_t rate = std::max<int64_t>(1, tPCM.nSamplesPerSec);
    const int64_t frames = BufferSize / static_cast<int64_t>(std::max<uint32_t>(1, tPCM.nBlockAlign));
    const TDateTime at = addMilliseconds(nextBlockTime(), -(frames * 1000 / rate));
    leadWriting_ = true;
    struct Done {
        bool& b;
        ~Done() { b = false; }
    } done{leadWriting_};
    return writeAt(P, BufferSize, &peak, BufferSize, nullptr, at);
}

int WAVwriter::write(const void* P, int BufferSize, int peak) {
    return write(P, BufferSize, &peak, BufferSize);
}

void WAVwriter::letGo() {
    if (writer1) writer1->flush();
    if (writer2) writer2->flush();
}

int WAVwriter::write(const void* P, int BufferSize, const int* peaks, int blockBytes, HeldAudio* hold) {
    if (!recordnow) return 0;
    const int64_t frames = BufferSize / static_cast<int64_t>(std::max<uint32_t>(1, tPCM.nBlockAlign));
    return writeAt(P, BufferSize, peaks, blockBytes, hold, blockTime(frames));
}

int WAVwriter::writeAt(const void* P, int BufferSize, const int* peaks, int blockBytes, HeldAudio* hold,
                       TDateTime t) {
    if (!recordnow) return 0;
    refreshSplitOptions();
    const uint32_t align = std::max<uint32_t>(1, tPCM.nBlockAlign);
    const int64_t rate = std::max<int64_t>(1, tPCM.nSamplesPerSec);
    const int64_t frames = BufferSize / static_cast<int64_t>(align);
    const uint32_t extra = static_cast<uint32_t>(BufferSize) % align;
    const auto* p = static_cast<const uint8_t*>(P);
    const int64_t blockFrames = std::max<int64_t>(1, blockBytes / static_cast<int64_t>(align));
    // The peak of frames [from, from + n): that of every block they touch.
    const int64_t lastBlock = frames > 0 ? (frames - 1) / blockFrames : 0;
    auto peakOf = [&](int64_t from, int64_t n) {
        int peak = 0;
        const int64_t last = std::max<int64_t>(from, from + n - 1);
        for (int64_t b = from / blockFrames; b <= last / blockFrames; ++b)
            peak = std::max(peak, peaks[std::min(b, lastBlock)]);
        return peak;
    };
    // The clock stands at the frame about to be written (a file opened now
    // starts there), and at the run's end once it is handed over, whatever
    // became of it.
    const int64_t runStart = runPosition(t);
    struct RunEnd {
        StreamPosition& clock;
        int64_t end;
        ~RunEnd() { clock.frame = end; }
    } runEnd{clock_, runStart + frames};
    if (!writer1 && !tryResume(t)) return BufferSize;  // lost in the outage
    checkVanished(t);
    if (!writer1) return BufferSize;
    if (timealign_ && millisecondsBetween(splittime, t) < -1000) {
        // The clock was set back past the file's step: align to the new time
        // instead of holding the file open until the old boundary comes again.
        splittime = alignsplittime(t, splitinterval_);
    }
    int64_t done = 0;
    for (;;) {
        const TDateTime at = addMilliseconds(t, done * 1000 / rate);
        const int64_t cut = framesBeforeSplit(t, done, frames - done);
        if (cut < 0) {
            if (!writeFrames(p + done * align, frames - done, extra, peakOf(done, frames - done), at, hold))
                return BufferSize;
            break;
        }
        if (cut > 0 && !writeFrames(p + done * align, cut, 0, peakOf(done, cut), at, hold)) return BufferSize;
        done += cut;
        clock_.frame = runStart + done;
        TDateTime splitAt = addMilliseconds(t, done * 1000 / rate);
        if (timealign_) {
            // A boundary that passed between two deliveries (their times
            // jitter by the latency) is where the new file starts; only a
            // clock that jumped further starts it at its own time.
            const TDateTime due =
                addMilliseconds(splittime, int64_t{splitLengthMinutes(splitinterval_)} * 60000);
            const int64_t late = millisecondsBetween(due, splitAt);
            if (late > 0 && late < 1000) splitAt = due;
        }
        split(splitAt);
        if (!writer1) return BufferSize;  // no new file: the outage has begun
    }
    if (outage_.resuming && writer1 && writer1->dataBytesInFile() > 0) confirmResume();
    return BufferSize;
}

bool WAVwriter::writeFrames(const uint8_t* p, int64_t n, uint32_t extra, int peak, TDateTime at,
                            HeldAudio* hold) {
    const uint32_t align = std::max<uint32_t>(1, tPCM.nBlockAlign);
    const auto bytes = static_cast<uint32_t>(n * align + extra);
    if (overlaynow) {
        const int64_t m = std::min(n, overlapFramesLeft_);
        if (m > 0) {
            fpeak2 = std::max(fpeak2, peak);
            try {
                writer2->Write(p, static_cast<uint32_t>(m * align), hold);
                overlapFramesLeft_ -= m;
            } catch (const std::exception&) {
                overlapFramesLeft_ = 0;  // finished below with what it holds
            }
        }
        if (overlapFramesLeft_ == 0) {
            const int64_t rate = std::max<int64_t>(1, tPCM.nSamplesPerSec);
            stopOverlap(addMilliseconds(at, m * 1000 / rate));
        }
    }
    if (bytes == 0) return true;
    fpeak = std::max(fpeak, peak);
    try {
        writer1->Write(p, bytes, hold);
    } catch (const std::exception& e) {
        beginOutage(at, e.what());
        return false;
    }
    framesInFile_ += n;
    if (leadWriting_) leadFrames_ += n;
    return true;
}

void WAVwriter::split(TDateTime at) {
    if (overlap_ > 0) {
        // Only one previous file can overlap: one still running (a long
        // overlap on a short file) is finished first.
        stopOverlap(at);
        fdata2 = fdata;
        fpeak2 = fpeak;
        fnormalize2_ = fnormalize_;
        kordpath2 = kordpath;
        fname2 = fname;
        writer2 = std::move(writer1);
        overlaytime = at;
        overlapFramesLeft_ = int64_t{overlap_} * std::max<int64_t>(1, tPCM.nSamplesPerSec);
        overlaynow = true;
        recordnow = false;
    } else {
        stopCurrent(at);
    }
    try {
        StartRecord(mypath, myname, at);
    } catch (const std::exception& e) {
        // The recording goes on as soon as a file can be made again.
        stopWriting(at, e);
    }
}

void WAVwriter::stopWriting(TDateTime at, const std::exception& e) {
    const std::string reason = e.what();
    recordnow = true;
    writer1.reset();
    // An overlapping file ends here too, so that it never holds a gap.
    try {
        stopOverlap(at);
    } catch (const std::exception&) {
        // It keeps what it holds and its end was posted; it failed on the
        // disk this outage is about, which the line below says.
    }
    outage_ = {at, at, false};
    const auto* refused = dynamic_cast<const RecordingRefused*>(&e);
    outageReason_ = refused ? refused->reason() : oneLine(reason);
    logevent("Writing stopped for " + myname + ": " + oneLine(reason));
}

TDateTime WAVwriter::audioEnd(const TACMWriter& w, const KORDdata& data) const {
    const int64_t perSec = std::max<int64_t>(1, PCM.nAvgBytesPerSec);
    return addMilliseconds(data.started, w.dataBytes() * 1000 / perSec);
}

void WAVwriter::beginOutage(TDateTime at, const std::string& reason) {
    std::string why = reason;
    if (int e = writer1->fileError()) why += " (" + std::string(std::strerror(e)) + ")";
    if (outage_.resuming) {
        // The file opened to resume holds nothing: writing has not come back.
        abandonCurrent();
        outage_.lastTry = at;
        return;
    }
    // The file keeps what reached it and says so: it ends where its audio ends.
    const TDateTime end = audioEnd(*writer1, fdata);
    try {
        finish(writer1, fdata, fpeak, kordpath, false, fname, fnormalize_);
    } catch (const std::exception&) {
        // Its header could not be completed on the full disk either; the
        // header written a second ago still describes what it holds.
    }
    try {
        stopOverlap(at);
    } catch (const std::exception&) {
        // As in stopWriting: the same disk, the same outage, said below.
    }
    outage_ = {end, at, false};
    outageReason_ = why;
    logevent("Writing stopped for " + myname + ": " + why + " in " + baseNameOf(fname));
}

bool WAVwriter::tryResume(TDateTime t) {
    if (millisecondsBetween(outage_.lastTry, t) < 1000 && millisecondsBetween(outage_.lastTry, t) >= 0)
        return false;
    outage_.lastTry = t;
    recordnow = false;
    try {
        StartRecord(mypath, myname, t);
    } catch (const std::exception&) {
        recordnow = true;
        return false;
    }
    outage_.resuming = true;
    return true;
}

void WAVwriter::confirmResume() {
    outage_.resuming = false;
    const int64_t lostMs = std::max<int64_t>(0, millisecondsBetween(outage_.from, fdata.started));
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(lostMs) / 1000.0);
    logevent("Writing resumed for " + myname + " after " + secs + " s lost: " + baseNameOf(fname));
}

void WAVwriter::abandonCurrent() {
    // Nothing of this file reached the disk: it goes, with its descriptor.
    try {
        writer1->StopRecord();
    } catch (const std::exception&) {
        // It is removed next: what closing it raised changes nothing.
    }
    writer1->removeFile();
    writer1.reset();
    mainQueue().post(Message{MessageId::DeleteKORDFile, 0, 0, kordpath, {}});
}

void WAVwriter::checkVanished(TDateTime t) {
    const int64_t since = millisecondsBetween(lastNameCheck_, t);
    if (since >= 0 && since < 1000) return;
    lastNameCheck_ = t;
    if (!writer1 || !writer1->fileVanished()) return;
    // The recording goes on at once in a new file, in the folder made anew.
    try {
        finish(writer1, fdata, fpeak, kordpath, false, fname, fnormalize_);
    } catch (const std::exception&) {
        // Closing a file that is gone may fail too; finish() has said once
        // that it was deleted and withdrawn its descriptor: that is the news.
    }
    recordnow = false;
    outage_.resuming = false;
    try {
        StartRecord(mypath, myname, t);
    } catch (const std::exception& e) {
        stopWriting(t, e);
    }
}

void WAVwriter::finish(std::unique_ptr<TACMWriter>& w, KORDdata& data, int peak, const std::string& kord,
                       bool mayDelete, const std::string& audio, bool normalize) {
    // Whatever the writer raises while closing, the file is released and how
    // its recording ended posted exactly once; the error is raised afterwards.
    FinishedAudio a;
    a.vanished = w->fileVanished();
    std::exception_ptr err;
    try {
        w->StopRecord();
    } catch (...) {
        err = std::current_exception();
    }
    if (a.vanished) {
        // Its audio went with the file, and so did anything closing it raised.
        err = nullptr;
        logevent("Recording file deleted while recording: " + audio);
    }
    a.ms = w->dataBytes() * 1000 / std::max<int64_t>(1, PCM.nAvgBytesPerSec);
    a.empty = w->dataBytes() < std::max<int64_t>(1, PCM.nBlockAlign);
    a.rate = static_cast<int>(PCM.nSamplesPerSec);
    a.channels = PCM.nChannels;
    KORDdata finished = data;
    finished.peakvalue = peak;
    ShortRecordingRule rule = mayDelete && shortRule_ ? shortRule_() : ShortRecordingRule{};
    // Only the current file is ever judged (mayDelete): its lead is known.
    if (mayDelete) rule.leadMs = leadFrames_ * 1000 / std::max<int64_t>(1, tPCM.nSamplesPerSec);
    const RecordingFinished e = finishedRecording(kord, finished, a, normalize, rule);
    // The file is ours to remove while we still hold it; its descriptor goes
    // on the main thread, after its first form that may still wait there.
    if (e.outcome == FinishOutcome::TooShort) w->removeFile();
    w.reset();
    if (!a.vanished) data = e.data;
    postFinished(e);
    if (err) std::rethrow_exception(err);
}

void WAVwriter::StopRecord() {
    // Both files are finished even when the first one raises. They end at
    // the end of the audio handed over, when that lies after the clock's now
    // (the blocks of one storage batch follow the batch's time).
    TDateTime t = now();
    if (heldFrames_ > 0) {
        const int64_t rate = std::max<int64_t>(1, tPCM.nSamplesPerSec);
        const TDateTime end = addMilliseconds(heldAt_, heldFrames_ * 1000 / rate);
        if (millisecondsBetween(t, end) > 0) t = end;
    }
    std::exception_ptr err;
    try {
        stopOverlap(t);
    } catch (...) {
        err = std::current_exception();
    }
    try {
        stopCurrent(t);
    } catch (...) {
        if (!err) err = std::current_exception();
    }
    if (err) std::rethrow_exception(err);
}

void WAVwriter::stopCurrent(TDateTime at) {
    if (!recordnow) return;
    recordnow = false;
    if (!writer1) {
        // Stopped while no file could be written.
        const int64_t lostMs = std::max<int64_t>(0, millisecondsBetween(outage_.from, at));
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.1f", static_cast<double>(lostMs) / 1000.0);
        logevent("Writing did not resume for " + myname + " before the recording stopped: " + secs +
                 " s lost");
        return;
    }
    // A file opened after an outage and stopped before its audio reached the
    // disk: the close writes it.
    if (outage_.resuming) confirmResume();
    finish(writer1, fdata, fpeak, kordpath, true, fname, fnormalize_);
}

void WAVwriter::StopRecord2() { stopOverlap(now()); }

void WAVwriter::stopOverlap(TDateTime at) {
    if (!overlaynow) return;
    overlaynow = false;
    overlapFramesLeft_ = 0;
    finish(writer2, fdata2, fpeak2, kordpath2, false, fname2, fnormalize2_);
}

}  // namespace kord
