#include "recording/wavwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/postqueue.h"
#include "recording/acmwriter.h"
#include "recording/channel.h"
#include "recording/freename.h"
#include "recording/kordfile.h"
#include "recording/naming.h"

namespace kord {

namespace {

constexpr int kLength[8] = {1, 5, 15, 20, 30, 60, 120, 180};
constexpr int kStep[8] = {1, 5, 15, 20, 30, 60, 60, 30};

int clampIndex(int i) { return std::clamp(i, 0, 7); }

void makeFolderOf(const std::string& file) {
    std::string folder = folderOf(file);
    std::error_code ec;
    if (!makeFolders(folder, ec))
        throw std::runtime_error("Could not create directory structure: " + folder + "\n" + ec.message());
}

std::string joinPath(const std::string& folder, const std::string& rel) {
    std::string f = toNativePath(folder);
    if (!f.empty() && f.back() != '/') f += '/';
    return f + toNativePath(rel);
}

}  // namespace

int splitLengthMinutes(int i) { return kLength[clampIndex(i)]; }
int splitStepMinutes(int i) { return kStep[clampIndex(i)]; }

WAVwriter::WAVwriter(TChannel* Owner, const WAVEFORMATEX& fPCM, const WAVEFORMATEX& asioPCM)
    : tPCM(asioPCM), PCM(fPCM), fowner(Owner) {}

WAVwriter::~WAVwriter() {
    try {
        StopRecord();
    } catch (const std::exception& e) {
        try {
            logevent(std::string("Could not finish recording: ") + e.what());
        } catch (...) {
        }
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
    const fWaveFormat f = cfgSnapshot().format;
    return cfg.codec == 0 && f.fx.wFormatTag == WAVE_FORMAT_PCM && f.fx.wBitsPerSample == 16 &&
           f.fx.nSamplesPerSec == PCM.nSamplesPerSec && f.fx.nChannels == PCM.nChannels && !cfg.normalize;
}

void WAVwriter::StartRecord(const std::string& path, const std::string& name, TDateTime stime) {
    if (recordnow) return;
    const CfgSnapshot snap = cfgSnapshot();
    fpeak = 0;
    starttime = stime;
    myname = name;
    mypath = path;
    const std::string audioBase = joinPath(mypath, expandmask(name, snap.mask, stime));
    const std::string kordBase = joinPath(snap.datapath, expandmask(name, kDescriptorMask, stime));
    // Two recordings of a channel can start within one second: the later
    // ones are numbered (see freename.h); the audio name is claimed by
    // creating the file, so not even a second writer can take it meanwhile.
    std::string audio, kord;
    for (int n = freeRecordingNumber(audioBase, kordBase);;
         n = freeRecordingNumber(audioBase, kordBase, n + 1)) {
        audio = numberedName(audioBase, n, ".wav");
        kord = numberedName(kordBase, n, ".kord");
        // A descriptor holds at most 260 characters of path: a cut path would
        // point at nothing, so such a recording is refused with a clear error.
        if (utf16Length(audio) > kFilePathUnits)
            throw std::runtime_error("Recording path longer than " + std::to_string(kFilePathUnits) +
                                     " characters: " + audio);
        makeFolderOf(audio);
        if (claimNewFile(audio)) break;
    }

    KORDdata d{};
    d.KORDdataversion = 2;
    d.started = d.stopped = starttime;
    d.peakvalue = 0;
    d.status = kStatusRecording;
    d.format = cfg.codec;
    setChannelName(d, myname);
    setFilePath(d, audio);
    d.samplerate = static_cast<int32_t>(PCM.nSamplesPerSec);
    d.waveformat = snap.format;
    d.mp3mode = cfg.mp3.mp3mode;
    d.vbrmax = cfg.mp3.vbrmax;
    d.bitrate = cfg.mp3.bitrate;
    d.avgbitrate = cfg.mp3.avgbitrate;
    d.vbrquality = cfg.mp3.vbrquality;
    d.mp3crc = cfg.mp3.mp3crc ? 1 : 0;
    d.handle = 0;

    makeFolderOf(kord);

    // The audio file is opened before its descriptor is posted, so a file that
    // cannot be created never leaves a descriptor pointing at nothing.
    fWaveFormat dest{};
    dest.fx = PCM;
    auto w = std::make_unique<TACMWriter>(tPCM, dest);
    try {
        w->StartRecord(audio);
    } catch (...) {
        std::remove(audio.c_str());  // the name claimed above
        throw;
    }

    fname = audio;
    fdata = d;
    kordpath = kord;
    writer1 = std::move(w);
    postkordfile(kordpath, fdata, MessageId::CreateKORDFile);
    logevent("New file: " + baseNameOf(fname));
    recordnow = true;
    splittime = cfg.timealign ? alignsplittime(starttime, cfg.splitinterval) : starttime;
    splitcheckedat = std::numeric_limits<double>::quiet_NaN();
}

int WAVwriter::write(const void* P, int BufferSize, int peak) {
    if (!recordnow) return 0;
    fpeak = std::max(fpeak, peak);
    const TDateTime t = now();
    const bool checkSplit = t != splitcheckedat;  // false only for an unchanged time and file
    splitcheckedat = t;
    if (checkSplit &&
        secondsBetween(splittime, t) >= static_cast<int64_t>(splitLengthMinutes(cfg.splitinterval)) * 60) {
        if (cfg.overlap > 0) {
            // Only one previous file can overlap: one still running (a long
            // overlap on a short file) is finished first.
            StopRecord2();
            fdata2 = fdata;
            fpeak2 = fpeak;
            kordpath2 = kordpath;
            fname2 = fname;
            writer2 = std::move(writer1);
            overlaytime = t;
            overlaynow = true;
            recordnow = false;
        } else {
            StopRecord();
        }
        StartRecord(mypath, myname, t);
    }
    if (overlaynow) {
        if (secondsBetween(overlaytime, t) < cfg.overlap) {
            fpeak2 = std::max(fpeak2, peak);
            writer2->Write(P, static_cast<uint32_t>(BufferSize));
        } else {
            StopRecord2();
        }
    }
    writer1->Write(P, static_cast<uint32_t>(BufferSize));
    return BufferSize;
}

void WAVwriter::finish(std::unique_ptr<TACMWriter>& w, KORDdata& data, int peak, const std::string& kord,
                       bool mayDelete, const std::string& audio) {
    // Whatever the writer raises while closing, the file is released and its
    // descriptor posted exactly once; the error is raised afterwards.
    std::exception_ptr err;
    try {
        w->StopRecord();
    } catch (...) {
        err = std::current_exception();
    }
    w.reset();
    data.stopped = now();
    data.peakvalue = peak;
    data.status = kStatusFinished;
    data.handle = 0;
    const int64_t d = secondsBetween(data.started, data.stopped);
    if (mayDelete && fowner && fowner->voxmode == 0 && fowner->deltime > 0 &&
        d - fowner->voxtimer <= fowner->deltime) {
        std::remove(audio.c_str());
        // The descriptor's first form may still wait in the main queue: the
        // deletion is queued behind it.
        mainQueue().post(Message{MessageId::DeleteKORDFile, 0, 0, kord, {}});
    } else if (isfinalformat()) {
        data.status = kStatusFinal;
        postkordfile(kord, data, MessageId::CreateKORDFile);
    } else {
        postkordfile(kord, data, MessageId::WriteKORDFile);
    }
    if (err) std::rethrow_exception(err);
}

void WAVwriter::StopRecord() {
    // Both files are finished even when the first one raises.
    std::exception_ptr err;
    try {
        StopRecord2();
    } catch (...) {
        err = std::current_exception();
    }
    if (recordnow) {
        recordnow = false;
        try {
            finish(writer1, fdata, fpeak, kordpath, true, fname);
        } catch (...) {
            if (!err) err = std::current_exception();
        }
    }
    if (err) std::rethrow_exception(err);
}

void WAVwriter::StopRecord2() {
    if (!overlaynow) return;
    overlaynow = false;
    finish(writer2, fdata2, fpeak2, kordpath2, false, fname2);
}

}  // namespace kord
