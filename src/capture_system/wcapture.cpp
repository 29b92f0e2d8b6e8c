#include "capture_system/wcapture.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "capture/blockqueue.h"
#include "capture_system/agc.h"
#include "capture_system/pcmdevices.h"
#include "capture_system/stereosplit.h"
#include "core/eventlog.h"
#include "core/repeatedlog.h"
#include "platform/threads.h"
#include "recording/channel.h"

namespace kord::wdm {

namespace {
// A block: its byte count, then the frames (the pool's link lives in the
// first bytes of a free block).
constexpr size_t kHeader = 16;
inline int32_t& bytesOf(std::byte* b) { return *reinterpret_cast<int32_t*>(b); }
inline int16_t* framesOf(std::byte* b) { return reinterpret_cast<int16_t*>(b + kHeader); }

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

int TSCapture::blockBytesFor(int rate) {
    const int perSecond = rate * 4;
    const int bytes = perSecond / 12;
    return bytes - bytes % 4;
}

TSCapture::TSCapture(std::string pcm, std::string name, int rate, int card)
    : pcm_(std::move(pcm)), name_(std::move(name)), card_(card), rate_(rate) {
    capformat = pcmformat(rate, 2, 16);
    devicerate = rate;
    leftvolume = rightvolume = 0;
    blockbytes_ = blockBytesFor(rate);
    blockframes_ = blockbytes_ / 4;
    leftpcm_.assign(static_cast<size_t>(blockframes_), 0);
    rightpcm_ = mixpcm_ = leftpcm_;
    mixer_ = std::make_unique<TAudioMixer>(mixerNameFor(pcm_), label());
    openPcm();
}

TSCapture::~TSCapture() {
    stopcapture();
    closePcm();
}

std::string TSCapture::label() const { return "Card " + std::to_string(card_) + " (" + name_ + ")"; }

std::string TSCapture::logSubject() const { return "card " + std::to_string(card_); }

// ---- the PCM ---------------------------------------------------------------

void TSCapture::openPcm() {
    alsacapture::PcmSettings settings;
    settings.device = pcm_;
    settings.formats = {SND_PCM_FORMAT_S16_LE};
    settings.channels = 2;
    settings.rate = static_cast<unsigned>(rate_);
    settings.period = static_cast<snd_pcm_uframes_t>(blockframes_);
    settings.periods = kBufferBlocks;
    stream_.open(settings);
}

void TSCapture::closePcm() { stream_.close(); }

// ---- start, stop, rate ------------------------------------------------------

void TSCapture::startcapture() {
    std::lock_guard g(stateLock_);
    if (running_) return;
    filledqueue_ = std::make_unique<BlockQueue>(kMaxBlocks + 1);
    pool_.reserve(kPoolBlocks);
    for (int i = 0; i < kPoolBlocks; ++i) {
        pool_.emplace_back(new std::byte[kHeader + static_cast<size_t>(blockbytes_)]);
        freequeue_.push(pool_.back().get());
    }
    scratch_.reset(new std::byte[kHeader + static_cast<size_t>(blockbytes_)]);
    queued_ = 0;
    poolSize_ = reportedPoolSize_ = pool_.size();
    // A new stream: its frames are placed in time from its own first one.
    restartStreamClock();
    storage_.start([this] { storebuffers(); }, std::chrono::milliseconds(kStorageWakeMs));
    stream_.clearStop();
    running_ = true;
    capturethread_ = std::thread([this] {
        setCurrentThreadName("kord-pcm");
        setCurrentThreadPriority(ThreadPriority::AboveNormal);
        captureLoop();
    });
}

void TSCapture::stopcapture() {
    std::lock_guard g(stateLock_);
    if (!running_) return;
    stream_.requestStop();
    capturethread_.join();
    stream_.drop();
    // What was read before the stop is still delivered.
    queueCurrent();
    storage_.stop();
    while (freequeue_.pop()) {
    }
    pool_.clear();
    running_ = false;
    // What was counted about the card is said before it goes quiet.
    repeatedLog().finish(logSubject());
}

void TSCapture::setrate(int rate, int bits) {
    stopcapture();
    {
        std::lock_guard g(stateLock_);
        closePcm();
        rate_ = rate;
        blockbytes_ = blockBytesFor(rate);
        blockframes_ = blockbytes_ / 4;
        leftpcm_.assign(static_cast<size_t>(blockframes_), 0);
        rightpcm_ = mixpcm_ = leftpcm_;
        {
            std::lock_guard l(listLock());
            capformat = pcmformat(rate, 2, bits);
            devicerate = rate;
            for (TChannel* ch : connected) ch->setformat(capformat);
        }
        try {
            openPcm();
            lost_ = false;
        } catch (const std::exception& e) {
            // Retried by the capture thread like a device that went away.
            lost_ = true;
            lostSinceMs_ = steadyMs();
            repeatedLog().log("unavailable", logSubject(),
                              label() + " is unavailable: " + e.what() + "; retrying every " +
                                  std::to_string(kRetryMs / 1000) + " s");
        }
    }
    startcapture();
    resumeRecordings();
}

// ---- the capture thread --------------------------------------------------------

void TSCapture::captureLoop() {
    if (stream_.isOpen())
        if (int e = stream_.start(); e < 0)
            becomeLost(std::string("it did not start (") + snd_strerror(e) + ")");
    while (!stream_.stopRequested()) {
        if (!stream_.isOpen()) {
            if (stream_.waitStop(kRetryMs)) break;
            tryRecover();
            continue;
        }
        nextBlock();
        const alsacapture::PcmEnd end = stream_.run(*this, reinterpret_cast<std::byte*>(framesOf(current_)),
                                                    static_cast<size_t>(blockframes_));
        if (end.gone) becomeLost(end.why);
    }
}

void TSCapture::nextBlock() {
    current_ = takeBlock();
    // Every block is waiting for the disk: the next one is lost, and said so.
    if (!current_) current_ = scratch_.get();
    currentFrames_ = 0;
}

std::byte* TSCapture::period(std::byte*, size_t count) {
    if (current_ == scratch_.get()) {
        lostBlocks_.fetch_add(1, std::memory_order_relaxed);
    } else {
        currentFrames_ = static_cast<int>(count);
        queueBlock();
    }
    nextBlock();
    return reinterpret_cast<std::byte*>(framesOf(current_));
}

void TSCapture::stalled() {
    // Nothing to read for a while: no audio is waiting to be taken.
    repeatedLog().log("not responding", logSubject(),
                      "Warning! Sound card has stopped responding. Closed by timeout: " + name_);
}

std::byte* TSCapture::takeBlock() {
    if (std::byte* b = freequeue_.pop()) return b;
    if (static_cast<int>(pool_.size()) >= kMaxBlocks) return nullptr;
    // The storage thread fell the whole pool behind (a slow disk): one block
    // more, logged, joining the pool when it comes back.
    pool_.emplace_back(new std::byte[kHeader + static_cast<size_t>(blockbytes_)]);
    poolSize_.store(pool_.size(), std::memory_order_relaxed);
    return pool_.back().get();
}

void TSCapture::queueBlock() {
    bytesOf(current_) = currentFrames_ * 4;
    ++queued_;
    filledqueue_->try_enqueue(current_);  // holds every block there can be
    current_ = nullptr;
    currentFrames_ = 0;
    StorageThread::bufevent().set();
    runAgc();
}

void TSCapture::runAgc() {
    if (!autogain || !mixer_->bound()) return;
    const int line = agcline.load();
    TAudioMixer::State s;
    if (!mixer_->getVolume(line, s)) return;
    const LineVolumes v = agcstep({s.left, s.right}, leftpeak(), rightpeak());
    if (v != LineVolumes{s.left, s.right}) mixer_->setVolume(line, v.left, v.right);
}

void TSCapture::queueCurrent() {
    if (current_ && current_ != scratch_.get()) {
        currentFrames_ = static_cast<int>(stream_.pending());
        if (currentFrames_ > 0)
            queueBlock();
        else
            freequeue_.push(current_);
    }
    current_ = nullptr;
}

void TSCapture::becomeLost(const std::string& why) {
    queueCurrent();
    closePcm();
    lost_ = true;
    lostSinceMs_ = steadyMs();
    // What was captured is in its files before they are finished.
    for (int i = 0; i < 400 && queued_.load() > 0 && !stream_.stopRequested(); ++i) {
        StorageThread::bufevent().set();
        stream_.waitStop(5);
    }
    const int finished = finishRecordings();
    // A card that comes and goes every few seconds is summed up once a
    // minute; the summary of its latest state comes last.
    repeatedLog().log("unavailable", logSubject(),
                      label() + " is unavailable: " + why + "; " + std::to_string(finished) +
                          " open recording(s) finished, retrying every " + std::to_string(kRetryMs / 1000) +
                          " s");
}

bool TSCapture::tryRecover() {
    try {
        openPcm();
    } catch (const std::exception&) {
        return false;  // still away; said once already
    }
    if (stream_.start() < 0) {
        closePcm();
        return false;
    }
    lost_ = false;
    restartStreamClock();  // the time it was away is a gap between files
    repeatedLog().log("back", logSubject(),
                      label() + " is back after " + std::to_string((steadyMs() - lostSinceMs_) / 1000) +
                          " s; recording resumes");
    return true;
}

// ---- the storage thread ------------------------------------------------------

void TSCapture::storebuffers() {
    std::byte* b;
    while (filledqueue_->try_dequeue(b)) {
        storeblock(framesOf(b), bytesOf(b));
        freequeue_.push(b);
        --queued_;
    }
    reportCounts();
}

void TSCapture::reportCounts() {
    RepeatedLog& log = repeatedLog();
    const std::string card = std::to_string(card_);
    if (const size_t n = poolSize_.load(std::memory_order_relaxed); n > reportedPoolSize_) {
        reportedPoolSize_ = n;
        log.log("New buffer allocated", logSubject(),
                "========= New buffer allocated for card " + card + ", total buffers: " + std::to_string(n));
    }
    if (const uint64_t n = lostBlocks_.load(std::memory_order_relaxed); n != reportedLostBlocks_) {
        reportedLostBlocks_ = n;
        log.log("Blocks lost", logSubject(),
                "========= Blocks lost for card " + card + ", total: " + std::to_string(n));
    }
    if (const uint64_t n = stream_.overruns(); n != reportedOverruns_) {
        reportedOverruns_ = n;
        log.log("Overrun", logSubject(),
                "========= Overrun on card " + card + " (" + name_ + "), total: " + std::to_string(n));
    }
    log.flush();
}

void TSCapture::storeblock(const int16_t* frames, int bytes) {
    const size_t count = static_cast<size_t>(bytes / 4);
    if (count == 0 || count > leftpcm_.size()) return;
    const StereoPeaks p = splitStereo(frames, count, leftpcm_.data(), rightpcm_.data(), mixpcm_.data());
    leftpeak_.store(p.left, std::memory_order_relaxed);
    rightpeak_.store(p.right, std::memory_order_relaxed);
    mixpeak_.store(p.mix, std::memory_order_relaxed);
    const int half = static_cast<int>(count * 2);
    std::lock_guard l(listLock());
    // Overruns and blocks dropped for want of a free one are gaps the frame
    // count cannot see: the clock starts anew at this block. A block is
    // handed on once it is whole: its first frame came its length ago.
    const uint64_t gaps = stream_.overruns() + lostBlocks_.load(std::memory_order_relaxed);
    if (gaps != clockGaps_) {
        clockGaps_ = gaps;
        restartStreamClock();
    }
    beginDelivery(rate_, std::chrono::nanoseconds(static_cast<int64_t>(count) * 1000000000 / std::max(1, rate_)));
    for (TChannel* ch : connected) {
        try {
            if (ch->stereo)
                ch->process(frames, static_cast<int>(count * 4), p.mix);
            else if (ch->leftright == 0)
                ch->process(leftpcm_.data(), half, p.left);
            else if (ch->leftright == 1)
                ch->process(rightpcm_.data(), half, p.right);
            else if (ch->leftright == 2)
                ch->process(mixpcm_.data(), half, p.mix);
            if (!lastError_.empty()) lastError_.erase(ch);
        } catch (const std::exception& e) {
            // The stream goes on for every channel; a failing one is reported
            // once for each distinct error.
            std::string& last = lastError_[ch];
            if (last != e.what()) {
                last = e.what();
                logevent("Channel " + ch->chname + ": " + last);
            }
        }
    }
    endDelivery(static_cast<int64_t>(count));
    delivered_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kord::wdm
