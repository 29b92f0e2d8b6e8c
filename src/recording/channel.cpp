#include "recording/channel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/postqueue.h"
#include "recording/capturedevice.h"
#include "recording/wavwriter.h"

namespace kord {

TChannel::TChannel(const std::string& cn, TCaptureDevice* src, int ch, bool mstereo)
    : voxstart(now()), voxstartMono(monoNow()), owner(src), chname(cn), leftright(ch), stereo(mstereo) {
    setvoxlevel(10);
    if (src) {
        source = src->selectedline;
        volume = ch != 0 ? src->rightvolume : src->leftvolume;
    }
    buildWriter(src ? static_cast<int>(src->format().nSamplesPerSec) : 44100);
}

TChannel::~TChannel() = default;

std::unique_lock<std::recursive_mutex> TChannel::lockOwner() const {
    return owner ? std::unique_lock<std::recursive_mutex>(owner->listLock())
                 : std::unique_lock<std::recursive_mutex>();
}

void TChannel::buildWriter(int rate) {
    const int channels = stereo ? 2 : 1;
    PCM = pcmformat(rate, channels, 16);
    const int actual = owner ? owner->devicerate.load() : rate;
    writer.reset();  // finishes any open recording first
    writer = std::make_unique<WAVwriter>([this] { return shortRecordingRule(); }, PCM,
                                         pcmformat(actual, channels, 16));
    captureRate_ = actual;
    sizePreroll();
}

void TChannel::setpreroll(int seconds) {
    auto lock = lockOwner();
    prerollSeconds_ = std::clamp(seconds, 0, kMaxPreRollSeconds);
    sizePreroll();
}

void TChannel::sizePreroll() {
    // A channel without a card has no rate yet: attaching it rebuilds the
    // writer, and the pre-roll with it.
    const bool wanted = prerollSeconds_ > 0 && voxmode != 1 && owner != nullptr;
    preroll_.resize(wanted ? static_cast<size_t>(prerollSeconds_) * static_cast<size_t>(captureRate_) *
                                 std::max<size_t>(1, PCM.nBlockAlign)
                           : 0);
}

void TChannel::connect(TCaptureDevice* cap) {
    owner = cap;
    std::lock_guard g(cap->listLock());
    // The card may have come back at another rate since the writer was built.
    if (PCM.nSamplesPerSec != cap->capformat.nSamplesPerSec || captureRate_ != cap->devicerate)
        buildWriter(static_cast<int>(cap->capformat.nSamplesPerSec));
    cap->connected.push_back(this);
    cap->checkInput(*this);
}

void TChannel::disconnect() {
    if (!owner) return;
    std::lock_guard g(owner->listLock());
    auto& list = owner->connected;
    auto it = std::find(list.rbegin(), list.rend(), this);
    if (it != list.rend()) list.erase(std::next(it).base());
    preroll_.clear();  // what it hears on its next card follows a gap
    // Pieces of the card's blocks that its files keep are written now: the
    // card may free its blocks once the channel is off it.
    letGoOfAudio();
    // Off the card, its inputs are no longer its concern: connecting again
    // looks at them anew.
    std::lock_guard r(reasonLock_);
    goneInput_ = 0;
}

std::string TChannel::inputGoneLocked() const {
    return goneInput_ > 0 ? "input " + std::to_string(goneInput_) + " of card " + goneCard_ + " is gone"
                          : std::string();
}

void TChannel::setInputGone(int input, const std::string& card) {
    int wasInput = 0;
    std::string wasCard, why;
    {
        std::lock_guard g(reasonLock_);
        if (input == goneInput_ && (input == 0 || card == goneCard_)) return;
        wasInput = std::exchange(goneInput_, input);
        wasCard = std::exchange(goneCard_, card);
        why = inputGoneLocked();
    }
    preroll_.clear();  // the input went or came back: a gap either way
    if (!why.empty()) {
        // Normally the card finished it when its stream stopped.
        if (writer && writer->recordnow) writer->StopRecord();
        drawlevel.store(0, std::memory_order_relaxed);
        drawleft.store(0, std::memory_order_relaxed);
        drawright.store(0, std::memory_order_relaxed);
        logevent(chname + " waiting: " + why);
        postStatus(kStatusNotRecording, "not recording: " + why);
        return;
    }
    logevent(chname + " resumes: input " + std::to_string(wasInput) + " of card " + wasCard + " is back");
    if (!recording)
        postStatus(kStatusIdle);
    else if (voxmode != 1)
        postStatus(kStatusListening);
    else
        statusBehind_ = true;  // a manual channel records with its next block
}

ShortRecordingRule TChannel::shortRecordingRule() const {
    // Only voice activation deletes: a manual recording is kept however short.
    return {voxmode == 0 ? deltime : 0, voxtimer};
}

void TChannel::setvoxlevel(int level) {
    fvoxlevel = level;
    threshold = static_cast<int32_t>(std::lround(level * 32768.0 / 100.0));
}

void TChannel::setinput(int ch, bool mstereo) {
    stereo = mstereo;
    leftright = ch;
    setformat(PCM);
}

void TChannel::setformat(const WAVEFORMATEX& fmt) { buildWriter(static_cast<int>(fmt.nSamplesPerSec)); }

void TChannel::postStatus(int code, std::string text) const {
    mainQueue().post(Message{MessageId::DrawStatus, int_id, code, std::move(text), {}});
}

TChannel::FileState TChannel::fileState() const {
    auto lock = lockOwner();
    FileState f;
    f.format = PCM;
    if (!writer || !writer->recordnow) return f;
    f.open = true;
    f.outage = writer->inOutage();
    if (!f.outage) {
        f.file = writer->currentFile();
        f.frames = writer->framesInFile();
    }
    return f;
}

std::string TChannel::notRecording() const {
    std::lock_guard g(reasonLock_);
    return goneInput_ > 0 ? inputGoneLocked() : notRecording_;
}

void TChannel::setNotRecording(const std::string& why, bool log) {
    {
        std::lock_guard g(reasonLock_);
        if (why == notRecording_) return;
        notRecording_ = why;
    }
    if (why.empty()) return;  // the caller says what the channel does now
    if (log) logevent(chname + " not recording: " + why);
    postStatus(kStatusNotRecording, "not recording: " + why);
}

bool TChannel::openFile(TDateTime t) {
    // A file that cannot be opened (a folder that cannot be made, a path
    // too long, a full disk) is tried again quietly once a second: the
    // channel records by itself once the cause is gone.
    const MonoTime m = monoNow();
    if (openFailed_ && m - lastOpenTry_ < std::chrono::seconds(1) && m >= lastOpenTry_) return false;
    lastOpenTry_ = m;
    std::string why;
    try {
        writer->StartRecord(mypath, chname, t);
        openFailed_ = false;
        setNotRecording({}, false);
        return true;
    } catch (const RecordingRefused& e) {
        why = e.reason();
    } catch (const std::exception& e) {
        why = e.what();
        std::replace(why.begin(), why.end(), '\n', ' ');
    }
    openFailed_ = true;
    setNotRecording(why, true);
    return false;
}

void TChannel::checkWriting(int64_t frames) {
    if (writer->inOutage()) {
        // The writer said when writing stopped and will say when it resumes.
        setNotRecording(writer->outageReason(), false);
        return;
    }
    writtenFrames.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
    if (notRecording().empty()) return;
    setNotRecording({}, false);
    postStatus(kStatusRecordingFile);
}

namespace {

// A block holds a full-scale sample. The samples themselves are looked at:
// a card's block peak may be a meter's decaying follower. Eight at a time,
// since at 256 channels this runs over every sample the recorder takes.
bool clipped(const int16_t* p, size_t n) {
    int16_t lo = 0, hi = 0;
    size_t i = 0;
#if defined(__SSE2__)
    __m128i vlo = _mm_setzero_si128(), vhi = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        vlo = _mm_min_epi16(vlo, x);
        vhi = _mm_max_epi16(vhi, x);
    }
    alignas(16) int16_t l[8], h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), vlo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), vhi);
    lo = *std::min_element(l, l + 8);
    hi = *std::max_element(h, h + 8);
#endif
    for (; i < n; ++i) {
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
    }
    return hi >= TChannel::kFullScale || lo <= -TChannel::kFullScale;
}

// Below this block peak no block is scanned: a full-scale sample lifts even
// a decaying follower's peak above it (at periods up to 2048 frames, a stereo
// pair's mean of two followers included).
constexpr int kClipScanFloor = 4096;
constexpr unsigned kClipScanEvery = 8;

}  // namespace

void TChannel::countLevels(const int16_t* data, int blocks, int blockBytes, const int* peaks) {
    int64_t quiet = quietFrames.load(std::memory_order_relaxed);
    int64_t clip = clipFrames.load(std::memory_order_relaxed);
    const int level = silenceLevel.load(std::memory_order_relaxed);
    const int64_t blockFrames = blockBytes / std::max<int64_t>(1, PCM.nBlockAlign);
    const size_t samples = static_cast<size_t>(blockBytes / 2);
    const bool scan = recording && clipCheck.load(std::memory_order_relaxed);
    for (int i = 0; i < blocks; ++i) {
        quiet = peaks[i] >= level ? 0 : quiet + blockFrames;
        // Only an armed channel's clipping is an alarm, and only while it is
        // on: the others are not scanned. One block in kClipScanEvery is
        // looked at and stands for those up to the next: the alarm wants
        // seconds of clipping, and at 256 channels scanning every sample
        // would cost more than all the rest of the alarms and the status.
        if (scan && clipPhase_++ % kClipScanEvery == 0)
            clipSeen_ =
                peaks[i] >= kClipScanFloor && clipped(data + static_cast<size_t>(i) * samples, samples);
        clip = scan && clipSeen_ ? clip + blockFrames : 0;
    }
    quietFrames.store(quiet, std::memory_order_relaxed);
    clipFrames.store(clip, std::memory_order_relaxed);
}

bool TChannel::fileOpen() const {
    auto lock = lockOwner();  // the storage thread opens and closes files
    return writer && writer->recordnow;
}

void TChannel::startrecording(bool deliverFirst) {
    if (!owner) {
        // Nothing to record from yet: armed, so that it records once its card
        // is here, but no file and no "Record started" until then.
        if (!recording) logevent(chname + " armed; " + waitingFor + ": it records once that is here");
        recording = true;
        postStatus(kStatusWaiting);
        return;
    }
    // What was captured before the arming is not part of the recording.
    if (deliverFirst) owner->deliverCaptured();
    auto lock = lockOwner();
    const bool wasArmed = recording;
    recording = true;
    // A recording holds nothing from before its arming (nor, re-armed after
    // a rate change, from before the card's restart).
    preroll_.clear();
    std::string gone;
    {
        std::lock_guard g(reasonLock_);
        gone = inputGoneLocked();
    }
    if (!gone.empty()) {
        // Armed, so that it records once its input is back; no file and no
        // "Record started" until then.
        announced_ = false;
        if (!wasArmed) logevent(chname + " armed; " + gone + ": it records once that is back");
        postStatus(kStatusNotRecording, "not recording: " + gone);
        return;
    }
    if (voxmode == 1) {
        // Said only once the file is open: a channel that cannot write (its
        // folder, a full disk) stays armed, says why once, and tries again
        // while it runs; the run that opens the file says it then.
        announced_ = false;
        openFailed_ = false;  // arming tries at once
        // Its file starts with the next frame the card delivers: channels
        // armed together start on the same one.
        writer->expectFrame(owner->nextFrame());
        if (openFile(now())) announceRecording();
    } else {
        postStatus(kStatusListening);
        logevent("VOX Activated for: " + chname);
    }
}

void TChannel::announceRecording() {
    announced_ = true;
    statusBehind_ = false;
    postStatus(kStatusRecordingFile);
    logevent("Record started: " + chname);
}

void TChannel::stoprecording() {
    if (!owner) {
        recording = false;
        postStatus(kStatusWaiting);
        return;
    }
    // What was captured before the stop is.
    if (owner && recording) owner->deliverCaptured();
    auto lock = lockOwner();
    recording = false;
    openFailed_ = false;
    preroll_.clear();
    setNotRecording({}, false);
    // The status goes out whatever the writer says, so the panel never keeps
    // showing a recording that has stopped.
    struct PostIdle {
        const TChannel* c;
        ~PostIdle() { c->postStatus(kStatusIdle); }
    } postIdle{this};
    if (writer && writer->recordnow) {
        writer->StopRecord();
        logevent("Record complete: " + chname);
    }
}

bool TChannel::finishFile() {
    auto lock = lockOwner();
    preroll_.clear();
    if (!writer || !writer->recordnow) return false;
    writer->StopRecord();
    if (recording && voxmode != 1) postStatus(kStatusListening);
    return true;
}

void TChannel::storeSidePeaks(const int16_t* block, int blockBytes) {
    int left = 0, right = 0;
    const int frames = blockBytes / 4;
    for (int i = 0; i < frames; ++i) {
        left = std::max(left, std::abs(static_cast<int>(block[2 * i])));
        right = std::max(right, std::abs(static_cast<int>(block[2 * i + 1])));
    }
    // -32768 has no positive twin: levels end at 32767.
    drawleft.store(std::min(left, 32767), std::memory_order_relaxed);
    drawright.store(std::min(right, 32767), std::memory_order_relaxed);
}

void TChannel::process(const int16_t* data, int dsize, int dmax) { processRun(data, dsize, 1, &dmax); }

void TChannel::letGoOfAudio() {
    if (writer) writer->letGo();
}

void TChannel::processRun(const int16_t* data, int blockBytes, int blocks, const int* peaks, HeldAudio* hold) {
    if (blocks <= 0) return;
    drawlevel.store(peaks[blocks - 1], std::memory_order_relaxed);
    if (stereo) storeSidePeaks(data + static_cast<size_t>(blocks - 1) * (blockBytes / 2), blockBytes);
    const int64_t blockFrames = blockBytes / std::max<int64_t>(1, PCM.nBlockAlign);
    countLevels(data, blocks, blockBytes, peaks);
    if (!writer || !recording) return;
    // Where the run lies in the card's stream (a card that does not say
    // leaves the writer to its own count).
    const StreamPosition run = owner ? owner->delivering : StreamPosition{};
    writer->expectFrame(run);
    if (voxmode == 1) {
        // An armed manual channel always has a file open. When opening one
        // failed (a folder that could not be made, a full disk), runs try
        // again, so recording resumes by itself once the cause is gone
        // instead of staying silent until someone re-arms the channel.
        if (!writer->recordnow) {
            if (!openFile(now())) return;
            if (!announced_)
                announceRecording();
            else if (std::exchange(statusBehind_, false))
                postStatus(kStatusRecordingFile);
        }
        writer->write(data, blockBytes * blocks, peaks, blockBytes, hold);
        checkWriting(blockFrames * blocks);
        return;
    }
    // Voice activation decides block by block, each at the time its audio
    // came: the run's first block at the time now holds, the others after it.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const int64_t align = std::max<int64_t>(1, PCM.nBlockAlign);
    const int64_t rate = std::max<int64_t>(1, owner ? owner->devicerate.load() : PCM.nSamplesPerSec);
    const int64_t frames = blockBytes / align;
    const TDateTime t0 = now();
    const MonoTime m0 = monoNow();
    for (int i = 0; i < blocks; ++i) {
        const int64_t before = i * frames;
        if (run.known) {
            StreamPosition at = run;
            at.frame += before;
            writer->expectFrame(at);
        }
        voxBlock(reinterpret_cast<const int16_t*>(bytes + static_cast<size_t>(i) * blockBytes), blockBytes,
                 peaks[i], addMilliseconds(t0, before * 1000 / rate),
                 m0 + std::chrono::nanoseconds(before * 1000000000 / rate), hold);
    }
}

void TChannel::voxBlock(const int16_t* data, int dsize, int dmax, TDateTime t, MonoTime m, HeldAudio* hold) {
    if (dmax > threshold.load(std::memory_order_relaxed)) {
        voxstart = t;
        voxstartMono = m;
        if (!writer->recordnow && openWithPreroll(t)) {
            // Said once the file is open, never for a file that could not be.
            postStatus(kStatusRecordingFile);
            logevent("Record started: " + chname);
        }
    } else {
        // The hold time is a length of time: the monotonic clock measures it,
        // so a wall clock set back cannot keep a silent file open.
        const int64_t elapsed =
            std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(m - voxstartMono).count()) /
            1000;
        if (elapsed >= voxtimer && recording) {
            // A channel that could not open its file keeps saying why.
            if (!openFailed_) postStatus(kStatusListening);
            if (writer->recordnow) {
                writer->StopRecord();
                logevent("Record complete: " + chname);
            }
        }
    }
    if (writer->recordnow) {
        writer->write(data, dsize, &dmax, dsize, hold);
        checkWriting(dsize / std::max<int64_t>(1, PCM.nBlockAlign));
    } else {
        writer->passed(dsize);
        preroll_.push(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(dsize));
    }
}

namespace {

// The highest level of 16-bit samples, 0..32767.
int peakOf(const int16_t* p, size_t n) {
    int peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(p[i])));
    return std::min(peak, 32767);
}

}  // namespace

bool TChannel::openWithPreroll(TDateTime t) {
    const int64_t align = std::max<int64_t>(1, PCM.nBlockAlign);
    const int64_t rate = std::max<int64_t>(1, captureRate_);
    const int64_t frames = static_cast<int64_t>(preroll_.size()) / align;
    // The file starts where its first frame was heard; the hold time still
    // counts from the block that rose above the threshold.
    writer->rewindClock(frames);
    if (!openFile(addMilliseconds(t, -(frames * 1000 / rate)))) {
        writer->rewindClock(-frames);
        return false;
    }
    if (frames > 0) {
        const uint8_t* p = preroll_.take();
        const auto bytes = static_cast<size_t>(frames * align);
        writer->writeBefore(p, static_cast<int>(bytes),
                            peakOf(reinterpret_cast<const int16_t*>(p), bytes / sizeof(int16_t)));
        checkWriting(frames);
    }
    preroll_.clear();
    return true;
}

}  // namespace kord
