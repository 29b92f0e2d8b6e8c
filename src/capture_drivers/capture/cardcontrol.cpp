// The card's state: creation, start, stop, rate change, destruction, and what
// the driver's notifications and its disappearance do to the stream. The
// stream itself (periods, pool, delivery) is in scapture.cpp.
#include <time.h>

#include <cmath>
#include <utility>

#include "capture/blockqueue.h"
#include "capture_drivers/capture/scapture.h"
#include "core/eventlog.h"
#include "core/repeatedlog.h"
#include "platform/threads.h"
#include "recording/channel.h"

namespace kord {

namespace {
int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
constexpr int64_t kMs = 1000000;
// However long a storm of notifications goes on, it is acted on this soon.
constexpr int kMaxSettleMs = 1000;
}  // namespace

TSCapture::TSCapture(int driver, int rate, DriverFolders folders, int card)
    : host_(std::make_unique<TAsioHost>(std::move(folders))), card_(card >= 0 ? card : driver) {
    leftvolume = rightvolume = 32767;
    capformat = pcmformat(rate, 1, 16);
    wantedRate_ = rate;
    filledqueue = std::make_unique<BlockQueue>(kPoolPeriods + kMaxExtraPeriods + 1);
    try {
        host_->SetDriverIndex(driver);
    } catch (const EAsioError& e) {
        throw ECardStart(e.what(), host_->LastDriverError());
    }
    {
        std::lock_guard h(host_->Lock());
        host_->OnResetRequest = [this](TAsioHost&) { notice(kReset); };
        host_->OnLatencyChanged = [this](TAsioHost&) { notice(kLatency); };
        host_->OnSampleRateChanged = [this](TAsioHost&) { notice(kRate); };
        peaks.assign(static_cast<size_t>(std::max(0, host_->InputChannelCount())), 0.0f);
        host_->SetSampleRate(rate);
        devicerate = static_cast<int>(std::lround(host_->SampleRate()));
        latency_ = host_->InputLatency();
    }
    keeper_ = std::thread([this] {
        setCurrentThreadName("kord-card");
        keeperLoop();
    });
}

TSCapture::~TSCapture() {
    quit_ = true;
    wake_.release();
    if (keeper_.joinable()) keeper_.join();
    {
        std::lock_guard g(cardLock_);
        wanted_ = false;
        stopLocked();
    }
    repeatedLog().finish(logSubject());
    // From here on no notification still queued in the host reaches this device.
    {
        std::lock_guard h(host_->Lock());
        host_->OnResetRequest = nullptr;
        host_->OnLatencyChanged = nullptr;
        host_->OnSampleRateChanged = nullptr;
        host_->SetOnBufferSwitch32(nullptr);
    }
    host_.reset();
}

// ---- what the owner asks -------------------------------------------------

void TSCapture::startcapture() {
    std::lock_guard g(cardLock_);
    wanted_ = true;
    if (!lost_) startLocked();
}

void TSCapture::stopcapture() {
    std::lock_guard g(cardLock_);
    wanted_ = false;
    stopLocked();
    // What was counted about the card is said before it goes quiet.
    repeatedLog().finish(logSubject());
}

void TSCapture::setrate(int rate, int bits) {
    std::lock_guard g(cardLock_);
    wantedRate_ = rate;
    stopLocked();
    int actual = 0;
    {
        std::lock_guard h(host_->Lock());
        host_->SetSampleRate(rate);
        actual = static_cast<int>(std::lround(host_->SampleRate()));
    }
    {
        std::lock_guard l(listLock());
        capformat = pcmformat(rate, 1, bits);
        devicerate = actual;
        for (TChannel* ch : connected) ch->setformat(capformat);
    }
    wanted_ = true;
    if (!lost_) startLocked();
    resumeRecordings();
}

// ---- the stream (card lock held) -----------------------------------------

void TSCapture::startLocked() {
    if (running_) return;
    std::string notOpen;
    const int wasInputs = blockInputs_;
    {
        std::lock_guard h(host_->Lock());
        if (!host_->DriverOpen())
            notOpen = host_->LastDriverError().empty() ? "its driver is not open" : host_->LastDriverError();
        blockInputs_ = std::max(0, host_->InputChannelCount());
        blockFrames_ = std::max(0, host_->BufferSize());
        runningRate_ = host_->SampleRate();
        latency_ = host_->InputLatency();
    }
    if (!notOpen.empty()) {
        becomeLost(notOpen);
        return;
    }
    followDriver(wasInputs);
    blockPeriods_ = runPeriods(blockFrames_, runningRate_);
    poolBlocks_ = (kPoolPeriods + blockPeriods_ - 1) / blockPeriods_;
    topUpBlocks_ = (kTopUpPeriods + blockPeriods_ - 1) / blockPeriods_;
    maxExtraBlocks_ = kMaxExtraPeriods / blockPeriods_;
    const size_t inputs = static_cast<size_t>(blockInputs_);
    const size_t run = static_cast<size_t>(blockFrames_) * static_cast<size_t>(blockPeriods_);
    levelBytes_ = kHeadBytes + inputs * static_cast<size_t>(blockPeriods_) * sizeof(float);
    levelBytes_ = (levelBytes_ + kSampleAlign - 1) / kSampleAlign * kSampleAlign;
    blockBytes_ = levelBytes_ + inputs * run * sizeof(int16_t);
    peaks.assign(inputs, 0.0f);
    published_ = std::make_unique<std::atomic<float>[]>(std::max<size_t>(inputs, 1));
    follower_ = PeakFollower(static_cast<size_t>(blockFrames_), kPeakDecay);
    filling_ = nullptr;
    filled_ = 0;
    pool_.reserve(static_cast<size_t>(poolBlocks_ + 64));
    for (int i = 0; i < poolBlocks_; ++i) freequeue.push(newBlock());  // untouched pages cost no memory
    freeCount_ = poolBlocks_;
    stereopcm.assign(2 * run, 0);
    runPeaks_.assign(static_cast<size_t>(blockPeriods_), 0);
    // Periods wait for the disk at most kWakeMs; the driver's thread never
    // wakes the storage thread (that would be a system call on its path).
    // A new stream: its frames are placed in time from its own first one.
    restartStreamClock();
    storage.start([this] { storebuffers(); }, std::chrono::milliseconds(kWakeMs));
    running_ = true;
    host_->SetOnBufferSwitch32([this](TAsioHost&, const float* const* in) { bufferswitch(in); });
    host_->SetActive(true);
    noteOwnAction();
    if (!host_->Active()) becomeLost("its driver did not start");
}

void TSCapture::stopLocked() {
    if (!running_) return;
    running_ = false;
    // Periods captured before the stop are still handed on, then no more come.
    host_->SetActive(false);
    host_->SetOnBufferSwitch32(nullptr);
    // The driver calls no more: the run it was filling goes out as it is.
    queueFilling();
    storage.stop();
    stereopcm.clear();
    {
        // Files that keep pieces of blocks write them before the pool goes.
        std::lock_guard g(listLock());
        for (TChannel* ch : connected) ch->letGoOfAudio();
    }
    freeBlocks();
    noteOwnAction();
}

void TSCapture::followDriver(int wasInputs) {
    const bool cameBack = std::exchange(cameBack_, false);
    if (cameBack && wasInputs > 0 && blockInputs_ != wasInputs)
        logevent(cardLabel() + " came back with " + std::to_string(blockInputs_) + " inputs (was " +
                 std::to_string(wasInputs) + ")");
    const int rate = static_cast<int>(std::lround(runningRate_));
    const int was = devicerate.load();
    if (rate > 0 && rate != was) {
        // Every file is recorded at the rate its audio has: one labelled with
        // the rate the card had before would play at the wrong speed and
        // pitch. The files open now were finished when the stream stopped.
        if (cameBack)
            logevent(cardLabel() + " came back at " + std::to_string(rate) + " Hz (was " +
                     std::to_string(was) + " Hz)");
        std::lock_guard l(listLock());
        devicerate = rate;
        capformat = pcmformat(rate, 1, capformat.wBitsPerSample);
        for (TChannel* ch : connected) ch->setformat(capformat);
    }
    setStreamInputs(blockInputs_, host_->DriverName());
}

void TSCapture::askWantedRate() {
    std::lock_guard h(host_->Lock());
    // A driver that cannot run at it keeps its own.
    if (wantedRate_ > 0 && host_->SampleRate() != wantedRate_) host_->SetSampleRate(wantedRate_);
}

void TSCapture::restartLocked() {
    stopLocked();
    finishRecordings();
    if (wanted_) startLocked();
    restarts_.fetch_add(1);
}

void TSCapture::noteOwnAction() { ownUntilNs_ = monotonicNs() + kOwnEchoMs * kMs; }

std::string TSCapture::cardLabel() const {
    return "Card " + std::to_string(card_) + " (" + host_->DriverName() + ")";
}

std::string TSCapture::logSubject() const { return "card " + std::to_string(card_); }

// ---- notifications -------------------------------------------------------

void TSCapture::notice(Notice n, bool wake) {
    int64_t none = 0;
    firstNoticeNs_.compare_exchange_strong(none, monotonicNs(), std::memory_order_relaxed);
    notices_.fetch_or(n, std::memory_order_release);
    if (wake) wake_.release();
}

bool TSCapture::waitWake(int ms) {
    if (!wake_.try_acquire_for(std::chrono::milliseconds(ms))) return false;
    while (wake_.try_acquire()) {
    }
    return true;
}

void TSCapture::keeperLoop() {
    for (;;) {
        const bool woke = waitWake(lost_ ? kRetryMs : kLookMs);
        if (quit_) return;
        if (woke && notices_.load() != 0) {
            // Act once per burst: when it has been quiet for a moment, or soon
            // after it began however long it goes on.
            const int64_t until = monotonicNs() + kMaxSettleMs * kMs;
            while (waitWake(kSettleMs) && monotonicNs() < until)
                if (quit_) return;
            if (quit_) return;
        }
        std::lock_guard g(cardLock_);
        topUpPool();
        repeatedLog().flush();
        const uint32_t n = notices_.exchange(0, std::memory_order_acquire);
        const int64_t first = firstNoticeNs_.exchange(0, std::memory_order_relaxed);
        if (lost_) {
            tryRecover();
        } else if (n != 0) {
            // Echoes of the card's own start or stop (or of a reopen) change nothing.
            const bool echo = (first != 0 ? first : monotonicNs()) <= ownUntilNs_;
            handleNotices(echo ? (n & ~kLatency) : n);
            if (echo) {
                std::lock_guard h(host_->Lock());
                latency_ = host_->InputLatency();
            }
        }
    }
}

void TSCapture::handleNotices(uint32_t n) {
    const std::string card = std::to_string(card_);
    int32_t frames = 0, inputs = 0;
    double rate = 0;
    {
        std::lock_guard h(host_->Lock());
        frames = host_->BufferSize();
        inputs = host_->InputChannelCount();
        rate = host_->SampleRate();
    }
    if (n & kReset) {
        // The driver asks to be reopened (its buffer size changed, or its
        // server went away): stop the stream first, reopen, start anew.
        // A driver that resets again and again (a sound server restarting)
        // is said once, then counted.
        repeatedLog().log("Reset", logSubject(), "Reset Command received for card: " + card);
        stopLocked();
        const int finished = finishRecordings();
        try {
            host_->Reset();
        } catch (const std::exception& e) {
            const std::string why = host_->LastDriverError();
            becomeLost(why.empty() ? std::string(e.what()) : std::string(e.what()) + " (" + why + ")",
                       finished);
            return;
        }
        askWantedRate();
        noteOwnAction();
        {
            // Released before the start: the channels follow it under their list's lock.
            std::lock_guard h(host_->Lock());
            if (const long now = std::lround(host_->SampleRate()); now != devicerate)
                logevent("Sampling Rate changed to " + std::to_string(now) + " for card: " + card + " (was " +
                         std::to_string(devicerate.load()) + ")");
            if (host_->BufferSize() != frames)
                logevent("Buffer size changed to " + std::to_string(host_->BufferSize()) +
                         " for card: " + card + " (was " + std::to_string(frames) + ")");
            if (host_->InputChannelCount() != inputs)
                logevent("Inputs changed to " + std::to_string(host_->InputChannelCount()) +
                         " for card: " + card + " (was " + std::to_string(inputs) + ")");
            latency_ = host_->InputLatency();
        }
        n &= ~(kMismatch | kLatency);
        if (wanted_) startLocked();
        restarts_.fetch_add(1);
        if (!running_) return;
    }
    if ((n & kRate) && running_ && rate != runningRate_) {
        logevent("Sampling Rate changed to " + std::to_string(std::lround(rate)) + " for card: " + card +
                 " (was " + std::to_string(std::lround(runningRate_)) + ")");
        restartLocked();
        n &= ~kMismatch;
    }
    if ((n & kMismatch) && running_ && (frames != blockFrames_ || inputs != blockInputs_)) {
        logevent("Buffer size changed to " + std::to_string(frames) + " for card: " + card + " (was " +
                 std::to_string(blockFrames_) + ")");
        restartLocked();
    }
    if (n & kLatency) {
        int32_t latency = 0;
        {
            std::lock_guard h(host_->Lock());
            latency = host_->InputLatency();
        }
        if (latency != latency_)
            repeatedLog().log("Latency", logSubject(),
                              "Latency changed to " + std::to_string(latency) + " for card: " + card +
                                  " (was " + std::to_string(latency_) + ")");
        latency_ = latency;
    }
}

// ---- a driver that went away -------------------------------------------

void TSCapture::becomeLost(const std::string& why, int finishedBefore) {
    stopLocked();
    if (lost_) return;
    lost_ = true;
    lostSinceNs_ = monotonicNs();
    const int finished = finishedBefore + finishRecordings();
    // A card that comes and goes every few seconds is summed up once a
    // minute; the summary of its latest state comes last.
    repeatedLog().log("unavailable", logSubject(),
                      cardLabel() + " is unavailable: " + why + "; " + std::to_string(finished) +
                          " open recording(s) finished, retrying every " + std::to_string(kRetryMs / 1000) +
                          " s");
    wake_.release();  // the keeper switches to retrying
}

void TSCapture::tryRecover() {
    try {
        host_->OpenDriver();
    } catch (const std::exception&) {
        return;  // still away; said once already
    }
    askWantedRate();
    lost_ = false;
    cameBack_ = true;
    noteOwnAction();
    const int64_t away = (monotonicNs() - lostSinceNs_) / (1000 * kMs);
    repeatedLog().log("back", logSubject(),
                      cardLabel() + " is back after " + std::to_string(away) + " s" +
                          (wanted_ ? "; recording resumes" : ""));
    if (wanted_) startLocked();
}

}  // namespace kord
