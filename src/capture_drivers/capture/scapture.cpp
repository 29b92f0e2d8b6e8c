#include "capture_drivers/capture/scapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "capture/blockqueue.h"
#include "capture/pcmconvert.h"
#include "core/eventlog.h"
#include "core/repeatedlog.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "recording/channel.h"

namespace kord {

namespace {
using Stopwatch = std::chrono::steady_clock;

int64_t msSince(Stopwatch::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Stopwatch::now() - t0).count();
}

inline int level(float follower) {
    return static_cast<int>(std::min(32767.0f, std::nearbyint(follower * 32767.0f)));
}
}  // namespace

Event& TSCapture::bufevent() { return StorageThread::bufevent(); }

int TSCapture::runPeriods(int frames, double rate) {
    if (frames <= 0) return 1;
    const int byBytes = (kRunBytes + frames * 2 - 1) / (frames * 2);
    const int byTime = static_cast<int>(std::max(0.0, rate) * kMaxRunMs / 1000.0) / frames;
    return std::clamp(byTime, 1, byBytes);
}

std::byte* TSCapture::newBlock() {
    pool_.emplace_back(new (std::align_val_t{kSampleAlign}) std::byte[blockBytes_]);
    std::byte* b = pool_.back().get();
    BlockHead* h = new (b) BlockHead{};
    h->hold.back = &TSCapture::blockBack;
    h->owner = this;
    return b;
}

void TSCapture::blockBack(HeldAudio* hold) {
    auto* head = reinterpret_cast<BlockHead*>(reinterpret_cast<std::byte*>(hold) - offsetof(BlockHead, hold));
    head->owner->freequeue.push(reinterpret_cast<std::byte*>(head));
    head->owner->freeCount_.fetch_add(1, std::memory_order_relaxed);
}

void TSCapture::freeBlocks() {
    std::byte* b;
    while (freequeue.pop()) {
    }
    freeCount_ = 0;
    // Blocks left behind are not delivered after a later start.
    while (filledqueue->try_dequeue(b)) {
    }
    filling_ = nullptr;
    fillingPub_ = nullptr;
    partialBlock_ = nullptr;
    partialDone_ = 0;
    pool_.clear();
}

void TSCapture::topUpPool() {
    if (!running_ || freeCount_.load() >= poolBlocks_ - topUpBlocks_ ||
        static_cast<int>(pool_.size()) - poolBlocks_ >= maxExtraBlocks_)
        return;
    for (int i = 0; i < topUpBlocks_; ++i) {
        freequeue.push(newBlock());
        freeCount_.fetch_add(1, std::memory_order_relaxed);
    }
    const int n = extrablocks_ += topUpBlocks_;
    repeatedLog().log("New buffer allocated", logSubject(),
                      "========= New buffer allocated for card " + std::to_string(card_) +
                          ", total buffers: " + std::to_string(n));
}

void TSCapture::queueFilling() {
    if (!filling_) return;
    headOf(filling_)->periods = filled_;
    if (filled_ == 0 || !filledqueue->try_enqueue(filling_)) {
        // Nothing in it, or (cannot happen: the queue holds every block there
        // is) no room for it.
        if (filled_ > 0) lostPeriods_.fetch_add(static_cast<uint64_t>(filled_), std::memory_order_relaxed);
        freequeue.push(filling_);
        freeCount_.fetch_add(1, std::memory_order_relaxed);
    }
    filling_ = nullptr;
    filled_ = 0;
    fillingPub_.store(nullptr, std::memory_order_release);
}

void TSCapture::bufferswitch(const float* const* inBuffer) {
    // The driver's thread: no allocation, no lock, no system call from here on.
    // A driver reopened with other buffers than the pool's: the period cannot
    // be taken; the keeper restarts the stream.
    if (host_->BufferSize() != blockFrames_ || host_->InputChannelCount() != blockInputs_) {
        notice(kMismatch, false);
        return;
    }
    const auto t0 = Stopwatch::now();
    if (!filling_) {
        filling_ = freequeue.pop();
        if (!filling_) {
            // The storage thread fell the whole pool behind.
            lostPeriods_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        freeCount_.fetch_sub(1, std::memory_order_relaxed);
        filled_ = 0;
        headOf(filling_)->hold.holders.store(1, std::memory_order_relaxed);
        headOf(filling_)->serial = ++serial_;
        fillingPub_.store(filling_, std::memory_order_release);
    }
    const size_t frames = static_cast<size_t>(blockFrames_);
    const size_t run = frames * static_cast<size_t>(blockPeriods_);
    int16_t* pcm = samplesOf(filling_) + static_cast<size_t>(filled_) * frames;
    float* levels = levelsOf(filling_) + static_cast<size_t>(filled_) * static_cast<size_t>(blockInputs_);
    for (int k = 0; k < blockInputs_; ++k) {
        const size_t i = static_cast<size_t>(k);
        const float f = follower_.convert(inBuffer[k], pcm + i * run, peaks[i]);
        peaks[i] = levels[i] = f;
        published_[i].store(f, std::memory_order_relaxed);
    }
    ++filled_;
    captured_.fetch_add(1, std::memory_order_relaxed);
    progress_.store(uint64_t{serial_} << 16 | static_cast<uint64_t>(filled_), std::memory_order_release);
    if (filled_ == blockPeriods_) queueFilling();
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Stopwatch::now() - t0).count();
    if (us > 2000) {
        // Counted here, said by the storage thread (summed up once a minute).
        if (us > slowestSwitchUs_.load(std::memory_order_relaxed))
            slowestSwitchUs_.store(us, std::memory_order_relaxed);
        slowSwitches_.fetch_add(1, std::memory_order_relaxed);
    }
}

int TSCapture::deliverQueued() {
    int n = 0;
    // Each channel takes every block of a batch in turn, so its writer stays
    // in the caches instead of being walked past once per block.
    std::byte* batch[kDeliverBatch];
    int from[kDeliverBatch];
    for (;;) {
        size_t m = 0;
        int periods = 0;
        while (m < kDeliverBatch && filledqueue->try_dequeue(batch[m])) {
            // A block whose first periods went out before a channel stopped.
            from[m] = batch[m] == partialBlock_ ? partialDone_ : 0;
            if (batch[m] == partialBlock_) partialBlock_ = nullptr;
            periods += headOf(batch[m])->periods - from[m];
            ++m;
        }
        if (m == 0) break;
        n += periods;
        {
            const HeldTime batchTime(audioOf(periods));
            std::lock_guard g(listLock());
            // Where each block's delivered part begins in the stream.
            const StreamPosition run = beginStreamRun();
            int64_t at[kDeliverBatch];
            for (size_t i = 0, f = 0; i < m; ++i) {
                at[i] = run.frame + static_cast<int64_t>(f);
                f += static_cast<size_t>(headOf(batch[i])->periods - from[i]) * static_cast<size_t>(blockFrames_);
            }
            for (TChannel* ch : connected)
                for (size_t i = 0; i < m; ++i) {
                    delivering.frame = at[i];
                    deliver(ch, batch[i], from[i], headOf(batch[i])->periods);
                }
            endDelivery(int64_t{periods} * blockFrames_);
        }
        delivered_.fetch_add(static_cast<uint64_t>(periods), std::memory_order_relaxed);
        // Back to the pool now, or once the last file that keeps a piece of
        // it has written it.
        for (size_t i = 0; i < m; ++i) headOf(batch[i])->hold.letGo();
    }
    return n;
}

StreamPosition TSCapture::beginStreamRun() {
    // Periods the driver's thread had to drop leave a gap the frame count
    // cannot see: the clock starts anew at this run's own time.
    const uint64_t lost = lostPeriods_.load(std::memory_order_relaxed);
    if (lost != clockLost_) {
        clockLost_ = lost;
        restartStreamClock();
    }
    return beginDelivery(static_cast<int>(std::lround(runningRate_)));
}

std::chrono::nanoseconds TSCapture::audioOf(int periods) const {
    // A batch is held at the time its first frame was captured: its last
    // ended a moment ago.
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(periods) * blockFrames_ * 1e9 /
                                                         std::max(1.0, runningRate_)));
}

int TSCapture::deliverFilling() {
    int n = 0;
    for (int tries = 0; tries < 4; ++tries) {
        const uint64_t progress = progress_.load(std::memory_order_acquire);
        std::byte* f = fillingPub_.load(std::memory_order_acquire);
        if (!f || headOf(f)->serial != static_cast<uint32_t>(progress >> 16)) {
            // The block went into the queue meanwhile (and the driver's
            // thread may have begun the next one).
            n += deliverQueued();
            if (!f) return n;
            continue;
        }
        const int filled = static_cast<int>(progress & 0xFFFF);
        const int from = f == partialBlock_ ? partialDone_ : 0;
        if (filled > from) {
            const HeldTime batchTime(audioOf(filled - from));
            std::lock_guard g(listLock());
            beginStreamRun();
            for (TChannel* ch : connected) deliver(ch, f, from, filled);
            endDelivery(int64_t{filled - from} * blockFrames_);
        }
        delivered_.fetch_add(static_cast<uint64_t>(filled - from), std::memory_order_relaxed);
        partialBlock_ = f;
        partialDone_ = filled;
        return n + filled - from;
    }
    return n;
}

void TSCapture::deliverCaptured() {
    if (!running_ || !storage.running()) return;
    const uint64_t progress = progress_.load(std::memory_order_acquire);
    std::unique_lock g(catchUpLock_);
    if (caughtUp_ >= progress) return;  // nothing new since the last time
    // A storage thread still busy with an earlier request (a disk that
    // stalls) is not waited for again: arming and stopping many channels
    // must not hold the window up for long.
    if (wantCatchUp_) return;
    wantCatchUp_ = true;
    bufevent().set();
    catchUpDone_.wait_for(g, std::chrono::milliseconds(kCatchUpMs), [&] { return caughtUp_ >= progress; });
}

void TSCapture::storebuffers() {
    const auto t0 = Stopwatch::now();
    int n = deliverQueued();
    bool catchUp = false;
    uint64_t progress = 0;
    {
        std::lock_guard g(catchUpLock_);
        std::swap(catchUp, wantCatchUp_);
    }
    if (catchUp) {
        progress = progress_.load(std::memory_order_acquire);
        n += deliverFilling();
        {
            std::lock_guard g(catchUpLock_);
            caughtUp_ = std::max(caughtUp_, progress);
        }
        catchUpDone_.notify_all();
    }
    showLevels();
    reportDelays(t0, n);
}

void TSCapture::reportDelays(std::chrono::steady_clock::time_point t0, int n) {
    // The timing diagnostics repeat on every pass while a card or disk is
    // slow: each is said once, then summed up once a minute.
    RepeatedLog& log = repeatedLog();
    const std::string card = std::to_string(card_);
    const std::string subject = logSubject();
    // What the driver's thread could not say itself. Its count and its time
    // are two atomics: one seen without the other waits for the next pass.
    slowCounted_ += slowSwitches_.exchange(0, std::memory_order_relaxed);
    slowestCountedUs_ = std::max(slowestCountedUs_, slowestSwitchUs_.exchange(0, std::memory_order_relaxed));
    if (slowCounted_ > 0 && slowestCountedUs_ > 2000) {
        log.log("SwitchBuffer delay", subject,
                "========= SwitchBuffer delay for card " + card + " is " +
                    std::to_string(slowestCountedUs_ / 1000),
                slowCounted_);
        slowCounted_ = 0;
        slowestCountedUs_ = 0;
    }
    if (const uint64_t lost = lostPeriods_.load(std::memory_order_relaxed); lost != reportedLost_) {
        reportedLost_ = lost;
        log.log("Periods lost", subject,
                "========= Periods lost for card " + card + ", total: " + std::to_string(lost));
    }
    if (int64_t ms = msSince(t0); ms > 100)
        log.log("Write delay", subject,
                "========= Write delay for card " + card + " is " + std::to_string(ms));
    if (n > std::max(10, 2 * blockPeriods_))
        log.log("Num buffers written", subject,
                "========= Num buffers written for card: " + card + " is " + std::to_string(n));
    log.flush();
}

void TSCapture::showLevels() {
    std::lock_guard g(listLock());
    for (TChannel* ch : connected) {
        const int k = ch->stereo ? 2 * ch->leftright : ch->leftright;
        if (k < 0 || k + (ch->stereo ? 1 : 0) >= blockInputs_) continue;
        float f = published_[static_cast<size_t>(k)].load(std::memory_order_relaxed);
        if (ch->stereo) {
            const float r = published_[static_cast<size_t>(k) + 1].load(std::memory_order_relaxed);
            ch->drawleft.store(level(f), std::memory_order_relaxed);
            ch->drawright.store(level(r), std::memory_order_relaxed);
            f = (f + r) / 2.0f;
        }
        ch->drawlevel.store(level(f), std::memory_order_relaxed);
    }
}

void TSCapture::deliver(TChannel* ch, std::byte* block, int from, int to) {
    const size_t frames = static_cast<size_t>(blockFrames_);
    const size_t run = frames * static_cast<size_t>(blockPeriods_);
    const int periods = to - from;
    if (periods <= 0) return;
    const int16_t* pcm = samplesOf(block) + static_cast<size_t>(from) * frames;
    const float* levels = levelsOf(block) + static_cast<size_t>(from) * static_cast<size_t>(blockInputs_);
    const size_t stride = static_cast<size_t>(blockInputs_);
    try {
        if (ch->stereo) {
            const int p = ch->leftright;
            if (p < 0 || 2 * p + 1 >= blockInputs_) return;
            const int16_t* l = pcm + static_cast<size_t>(2 * p) * run;
            const int16_t* r = l + run;
            const size_t n = frames * static_cast<size_t>(periods);
            for (size_t i = 0; i < n; ++i) {
                stereopcm[2 * i] = l[i];
                stereopcm[2 * i + 1] = r[i];
            }
            for (int i = 0; i < periods; ++i) {
                const float* at = levels + static_cast<size_t>(i) * stride + static_cast<size_t>(2 * p);
                runPeaks_[static_cast<size_t>(i)] = level((at[0] + at[1]) / 2.0f);
            }
            ch->processRun(stereopcm.data(), static_cast<int>(frames * 4), periods, runPeaks_.data());
        } else {
            const int k = ch->leftright;
            if (k < 0 || k >= blockInputs_) return;
            for (int i = 0; i < periods; ++i)
                runPeaks_[static_cast<size_t>(i)] =
                    level(levels[static_cast<size_t>(i) * stride + static_cast<size_t>(k)]);
            // A mono input's run is written from the block itself.
            ch->processRun(pcm + static_cast<size_t>(k) * run, static_cast<int>(frames * 2), periods,
                           runPeaks_.data(), &headOf(block)->hold);
        }
        if (!lastError_.empty()) lastError_.erase(ch);
    } catch (const std::exception& e) {
        // The stream goes on for every channel; a failing one is reported once
        // for each distinct error, and again when it fails anew after working.
        std::string& last = lastError_[ch];
        if (last != e.what()) {
            last = e.what();
            std::string text = e.what();
            std::replace(text.begin(), text.end(), '\n', ' ');
            logevent("Channel " + ch->chname + ": " + text);
        }
    }
}

}  // namespace kord
