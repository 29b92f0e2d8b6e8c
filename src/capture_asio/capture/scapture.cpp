#include "capture_asio/capture/scapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "capture_asio/capture/blockqueue.h"
#include "capture_asio/capture/pcmconvert.h"
#include "core/eventlog.h"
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

Event& TSCapture::bufevent() {
    static Event e(true, false);
    return e;
}

std::byte* TSCapture::newBlock() {
    pool_.emplace_back(new std::byte[blockBytes_]);
    return pool_.back().get();
}

void TSCapture::freeBlocks() {
    std::byte* b;
    while (freequeue.pop()) {
    }
    freeCount_ = 0;
    // Blocks left behind are not delivered after a later start.
    while (filledqueue->try_dequeue(b)) {
    }
    pool_.clear();
}

void TSCapture::topUpPool() {
    if (!running_ || freeCount_.load() >= kPoolBlocks - kTopUpBlocks ||
        static_cast<int>(pool_.size()) - kPoolBlocks >= kMaxExtraBlocks)
        return;
    for (int i = 0; i < kTopUpBlocks; ++i) {
        freequeue.push(newBlock());
        freeCount_.fetch_add(1, std::memory_order_relaxed);
    }
    const int n = extrablocks_ += kTopUpBlocks;
    logevent("========= New buffer allocated for card " + std::to_string(host_->DriverIndex()) +
             ", total buffers: " + std::to_string(n));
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
    const size_t frames = static_cast<size_t>(blockFrames_);
    std::byte* block = freequeue.pop();
    if (!block) {
        // The storage thread fell the whole pool behind.
        lostPeriods_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    freeCount_.fetch_sub(1, std::memory_order_relaxed);
    int16_t* pcm = samplesOf(block);
    for (int k = 0; k < blockInputs_; ++k)
        peaks[static_cast<size_t>(k)] = follower_.convert(inBuffer[k], pcm + static_cast<size_t>(k) * frames,
                                                          peaks[static_cast<size_t>(k)]);
    std::memcpy(levelsOf(block), peaks.data(), peaks.size() * sizeof(float));
    if (!filledqueue->try_enqueue(block)) {  // cannot happen: the queue holds every block there is
        freequeue.push(block);
        freeCount_.fetch_add(1, std::memory_order_relaxed);
        lostPeriods_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Stopwatch::now() - t0).count();
    if (us > 2000 && us > slowestSwitchUs_.load(std::memory_order_relaxed))
        slowestSwitchUs_.store(us, std::memory_order_relaxed);
}

void TSCapture::storageLoop() {
    while (!terminate_) {
        // Periods wait for the disk at most this long; the driver's thread
        // never wakes this one (that would be a system call on its path).
        bufevent().waitFor(std::chrono::milliseconds(kWakeMs));
        storebuffers();
        bufevent().reset();
    }
    // The last pass also drains what was captured before the stop.
    storebuffers();
}

void TSCapture::storebuffers() {
    const auto t0 = Stopwatch::now();
    int n = 0;
    // Each channel takes every block of a batch in turn, so its writer stays
    // in the caches instead of being walked past once per block.
    std::byte* batch[kDeliverBatch];
    for (;;) {
        size_t m = 0;
        while (m < kDeliverBatch && filledqueue->try_dequeue(batch[m])) ++m;
        if (m == 0) break;
        n += static_cast<int>(m);
        {
            const HeldTime batchTime;
            std::lock_guard g(listLock());
            for (TChannel* ch : connected)
                for (size_t i = 0; i < m; ++i) deliver(ch, batch[i]);
        }
        delivered_.fetch_add(m, std::memory_order_relaxed);
        for (size_t i = 0; i < m; ++i) freequeue.push(batch[i]);
        freeCount_.fetch_add(static_cast<int>(m), std::memory_order_relaxed);
    }
    const std::string card = std::to_string(host_->DriverIndex());
    // What the driver's thread could not say itself.
    if (const int64_t us = slowestSwitchUs_.exchange(0, std::memory_order_relaxed); us > 2000)
        logevent("========= SwitchBuffer delay for card " + card + " is " + std::to_string(us / 1000));
    if (const uint64_t lost = lostPeriods_.load(std::memory_order_relaxed); lost != reportedLost_) {
        reportedLost_ = lost;
        logevent("========= Periods lost for card " + card + ", total: " + std::to_string(lost));
    }
    if (int64_t ms = msSince(t0); ms > 100)
        logevent("========= Write delay for card " + card + " is " + std::to_string(ms));
    if (n > 10) logevent("========= Num buffers written for card: " + card + " is " + std::to_string(n));
}

void TSCapture::deliver(TChannel* ch, std::byte* block) {
    const size_t frames = static_cast<size_t>(blockFrames_);
    const int16_t* pcm = samplesOf(block);
    const float* levels = levelsOf(block);
    try {
        if (ch->stereo) {
            const int p = ch->leftright;
            if (p < 0 || 2 * p + 1 >= blockInputs_) return;
            const int16_t* l = pcm + static_cast<size_t>(2 * p) * frames;
            const int16_t* r = l + frames;
            for (size_t i = 0; i < frames; ++i) {
                stereopcm[2 * i] = l[i];
                stereopcm[2 * i + 1] = r[i];
            }
            const float sum = levels[2 * p] + levels[2 * p + 1];
            ch->process(stereopcm.data(), static_cast<int>(frames * 4), level(sum / 2.0f));
        } else {
            const int k = ch->leftright;
            if (k < 0 || k >= blockInputs_) return;
            ch->process(pcm + static_cast<size_t>(k) * frames, static_cast<int>(frames * 2),
                        level(levels[k]));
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
