/*
 * Runs one ALSA capture PCM for a card: a capture thread reads frames into pooled blocks and
 * queues each full block, and the storage thread dequeues them, splits the stereo frames into
 * left, right and mix and hands each connected channel its stream. startcapture builds the queue,
 * the pool and the scratch block and starts both threads; stopcapture wakes the capture thread
 * through an eventfd, joins it, queues the partial block and stops the storage thread. A device
 * that fails is closed, its queued blocks are given time to be stored, open recordings are
 * finished, and the capture loop reopens it every kRetryMs. ALSA's null device, which never makes
 * a read wait, is paced against the steady clock.
 */
#include "capture_wdm/wcapture.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "capture/blockqueue.h"
#include "capture_wdm/agc.h"
#include "capture_wdm/pcmdevices.h"
#include "capture_wdm/pcmerror.h"
#include "capture_wdm/stereosplit.h"
#include "core/eventlog.h"
#include "core/repeatedlog.h"
#include "platform/threads.h"
#include "recording/channel.h"

namespace kord::wdm {

namespace {
// A block: its byte count, then the frames (the pool's link lives in the
// first bytes of a free block).
constexpr size_t kHeader = 16;
// The first four bytes of a block's 16-byte header hold the byte count of its frames; the frames
// start after the header.
inline int32_t& bytesOf(std::byte* b) { return *reinterpret_cast<int32_t*>(b); }
inline int16_t* framesOf(std::byte* b) { return reinterpret_cast<int16_t*>(b + kHeader); }

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

// Four bytes per stereo 16-bit frame: at 11025 Hz, 44100 / 12 = 3675, rounded down to 3672 (918
// frames); at 44100 Hz, 14700 exactly.
int TSCapture::blockBytesFor(int rate) {
    const int perSecond = rate * 4;
    const int bytes = perSecond / 12;
    return bytes - bytes % 4;
}

TSCapture::TSCapture(std::string pcm, std::string name, int rate, int card)
    : pcm_(std::move(pcm)), name_(std::move(name)), card_(card), rate_(rate) {
    // The device format is always 16-bit stereo here; setrate passes the bits it is given.
    capformat = pcmformat(rate, 2, 16);
    devicerate = rate;
    leftvolume = rightvolume = 0;
    blockbytes_ = blockBytesFor(rate);
    blockframes_ = blockbytes_ / 4;
    leftpcm_.assign(static_cast<size_t>(blockframes_), 0);
    rightpcm_ = mixpcm_ = leftpcm_;
    // The eventfd is the stop signal the capture thread polls beside the PCM; it is non-blocking
    // so startcapture can drain it.
    stopfd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Made before openPcm, which may raise and fail the construction.
    mixer_ = std::make_unique<TAudioMixer>(mixerNameFor(pcm_), label());
    openPcm();
}

TSCapture::~TSCapture() {
    stopcapture();
    closePcm();
    if (stopfd_ >= 0) ::close(stopfd_);
}

std::string TSCapture::label() const { return "Card " + std::to_string(card_) + " (" + name_ + ")"; }

std::string TSCapture::logSubject() const { return "card " + std::to_string(card_); }

// ---- the PCM ---------------------------------------------------------------

void TSCapture::openPcm() {
    snd_pcm_t* h = nullptr;
    // Non-blocking: reads return -EAGAIN instead of waiting, and the waiting is done in poll
    // together with the stop signal.
    pcmcheck(snd_pcm_open(&h, pcm_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), "snd_pcm_open");
    // Any failure after the open closes the handle before the error goes on.
    try {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        pcmcheck(snd_pcm_hw_params_any(h, hw), "snd_pcm_hw_params_any");
        pcmcheck(snd_pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "set access");
        pcmcheck(snd_pcm_hw_params_set_format(h, hw, SND_PCM_FORMAT_S16_LE), "set 16-bit format");
        pcmcheck(snd_pcm_hw_params_set_channels(h, hw, 2), "set 2 channels");
        // The rate must be exact: no nearest rate is accepted.
        if (int e = snd_pcm_hw_params_set_rate(h, hw, static_cast<unsigned>(rate_), 0); e < 0)
            throw EPcmError("The device does not record at " + std::to_string(rate_) + " Hz (" +
                            snd_strerror(e) + ")");
        // Period about one block and buffer about 64 blocks; ALSA may settle on nearby sizes.
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(blockframes_);
        int dir = 0;
        pcmcheck(snd_pcm_hw_params_set_period_size_near(h, hw, &period, &dir), "set period size");
        snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(blockframes_) * kBufferBlocks;
        pcmcheck(snd_pcm_hw_params_set_buffer_size_near(h, hw, &buffer), "set buffer size");
        // A plugin may take the rate and only find here that it cannot
        // convert it for its device.
        if (int e = snd_pcm_hw_params(h, hw); e < 0)
            throw EPcmError("snd_pcm_hw_params (16-bit stereo at " + std::to_string(rate_) + " Hz)", e);
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        pcmcheck(snd_pcm_sw_params_current(h, sw), "snd_pcm_sw_params_current");
        // Woken once a whole block is there.
        pcmcheck(snd_pcm_sw_params_set_avail_min(h, sw, static_cast<snd_pcm_uframes_t>(blockframes_)),
                 "set avail_min");
        pcmcheck(snd_pcm_sw_params(h, sw), "snd_pcm_sw_params");
    } catch (...) {
        snd_pcm_close(h);
        throw;
    }
    handle_ = h;
    // ALSA's null device answers every read at once: no clock paces it.
    unpaced_ = snd_pcm_type(h) == SND_PCM_TYPE_NULL;
}

void TSCapture::closePcm() {
    if (!handle_) return;
    // Pending frames are discarded before the close.
    snd_pcm_drop(handle_);
    snd_pcm_close(handle_);
    handle_ = nullptr;
}

// ---- start, stop, rate ------------------------------------------------------

void TSCapture::startcapture() {
    std::lock_guard g(stateLock_);
    if (running_) return;
    // One slot more than the most blocks there can be, so enqueueing never fails.
    filledqueue_ = std::make_unique<BlockQueue>(kMaxBlocks + 1);
    pool_.reserve(kPoolBlocks);
    // kPoolBlocks blocks, each its header plus one block of frames, all free at the start.
    for (int i = 0; i < kPoolBlocks; ++i) {
        pool_.emplace_back(new std::byte[kHeader + static_cast<size_t>(blockbytes_)]);
        freequeue_.push(pool_.back().get());
    }
    // Scratch receives frames when no block is left, so the device is still emptied.
    scratch_.reset(new std::byte[kHeader + static_cast<size_t>(blockbytes_)]);
    queued_ = 0;
    poolSize_ = reportedPoolSize_ = pool_.size();
    // The storage thread runs before the capture thread can queue anything.
    storage_.start([this] { storebuffers(); }, std::chrono::milliseconds(kStorageWakeMs));
    quit_ = false;
    uint64_t clear;
    // A count left by an earlier stop would make each poll of the stop signal return at once.
    while (::read(stopfd_, &clear, sizeof clear) > 0) {
    }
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
    // quit_ is set before the eventfd is written, so the woken thread sees it.
    quit_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(stopfd_, &one, sizeof one);
    // The capture thread owns current_, the pool and the PCM until it has ended.
    capturethread_.join();
    if (handle_) snd_pcm_drop(handle_);
    // What was read before the stop is still delivered.
    if (current_ && currentFrames_ > 0) queueBlock();
    // After queueBlock current_ is null; a block still here held nothing and goes back to the free
    // stack.
    if (current_) freequeue_.push(current_);
    current_ = nullptr;
    storage_.stop();
    // The free stack is emptied before the pool frees the memory its entries point to.
    while (freequeue_.pop()) {
    }
    pool_.clear();
    running_ = false;
    // What was counted about the card is said before it goes quiet.
    repeatedLog().finish(logSubject());
}

void TSCapture::setrate(int rate, int bits) {
    // stopcapture takes stateLock_ itself, so it runs before the lock is taken here, and
    // startcapture after it is released.
    stopcapture();
    {
        std::lock_guard g(stateLock_);
        closePcm();
        rate_ = rate;
        blockbytes_ = blockBytesFor(rate);
        blockframes_ = blockbytes_ / 4;
        // Split buffers follow the new block size; storeblock drops any block longer than them.
        leftpcm_.assign(static_cast<size_t>(blockframes_), 0);
        rightpcm_ = mixpcm_ = leftpcm_;
        {
            // Under the channel-list lock the format, the rate and every connected channel change
            // together.
            std::lock_guard l(listLock());
            capformat = pcmformat(rate, 2, bits);
            devicerate = rate;
            for (TChannel* ch : connected) ch->setformat(capformat);
        }
        try {
            // On failure handle_ stays null and lost_ is set; the capture loop then retries the
            // open.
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

bool TSCapture::waitStop(int ms) {
    // Waits up to ms for the stop signal and reports quit_, not whether the wait was cut short.
    pollfd p{stopfd_, POLLIN, 0};
    poll(&p, 1, ms);
    return quit_;
}

void TSCapture::captureLoop() {
    std::vector<pollfd> fds;
    // handle_ is null after a failed reopen in setrate: the loop goes straight to retrying.
    if (handle_) {
        snd_pcm_prepare(handle_);
        if (int e = snd_pcm_start(handle_); e < 0)
            becomeLost(std::string("it did not start (") + snd_strerror(e) + ")");
    }
    paceStartMs_ = steadyMs();
    pacedFrames_ = 0;
    while (!quit_) {
        if (!handle_) {
            if (waitStop(kRetryMs)) break;
            tryRecover();
            continue;
        }
        std::string why;
        if (unpaced_) {
            // One block each time the clock says one is due.
            const int64_t due = paceStartMs_ + (pacedFrames_ + blockframes_) * 1000 / rate_;
            if (const int64_t wait = due - steadyMs(); wait > 0 && waitStop(static_cast<int>(wait))) break;
            const int64_t before = pacedFrames_;
            // Reads only what completes the current block.
            if (!readAvailable(why, blockframes_ - currentFrames_)) becomeLost(why);
            // A read that gave nothing waits briefly instead of spinning.
            if (pacedFrames_ == before) waitStop(10);
            continue;
        }
        const int n = snd_pcm_poll_descriptors_count(handle_);
        // fds[0] is the stop signal, the rest are the PCM's own descriptors.
        fds.resize(static_cast<size_t>(std::max(n, 0)) + 1);
        fds[0] = {stopfd_, POLLIN, 0};
        snd_pcm_poll_descriptors(handle_, fds.data() + 1, static_cast<unsigned>(n));
        const int r = poll(fds.data(), fds.size(), kWaitMs);
        if (quit_) break;
        // A failed poll (a signal, say) is simply tried again.
        if (r < 0) continue;
        if (r == 0) {
            // Nothing to read for a while: no audio is waiting to be taken.
            repeatedLog().log("not responding", logSubject(),
                              "Warning! Sound card has stopped responding. Closed by timeout: " + name_);
            continue;
        }
        unsigned short revents = 0;
        // ALSA turns the raw poll results into the PCM's own events.
        snd_pcm_poll_descriptors_revents(handle_, fds.data() + 1, static_cast<unsigned>(n), &revents);
        // At most one device buffer per wake-up, so the loop comes back to check for a stop and a
        // disconnection.
        if (!readAvailable(why, static_cast<int64_t>(blockframes_) * kBufferBlocks)) {
            becomeLost(why);
            continue;
        }
        // Checked after the read, so frames already waiting are taken first.
        if ((revents & (POLLERR | POLLHUP)) && snd_pcm_state(handle_) == SND_PCM_STATE_DISCONNECTED)
            becomeLost("it was disconnected");
    }
}

void TSCapture::watchPace(int64_t frames) {
    // Only the null device's frames count towards its pacing.
    if (unpaced_) pacedFrames_ += frames;
}

std::byte* TSCapture::takeBlock() {
    // A free block first; otherwise the pool grows by one, up to kMaxBlocks, after which there is
    // none.
    if (std::byte* b = freequeue_.pop()) return b;
    if (static_cast<int>(pool_.size()) >= kMaxBlocks) return nullptr;
    // The storage thread fell the whole pool behind (a slow disk): one block
    // more, logged, joining the pool when it comes back.
    pool_.emplace_back(new std::byte[kHeader + static_cast<size_t>(blockbytes_)]);
    // Published for reportCounts, which runs on the storage thread.
    poolSize_.store(pool_.size(), std::memory_order_relaxed);
    return pool_.back().get();
}

bool TSCapture::readAvailable(std::string& why, int64_t limit) {
    while (limit > 0 && !quit_) {
        if (!current_) {
            current_ = takeBlock();
            currentFrames_ = 0;
            // With no block to fill, up to one block of frames is read into scratch and dropped,
            // and each such read counts as one lost block.
            if (!current_) {
                // Every block is waiting for the disk: this one is lost, and said so.
                const snd_pcm_sframes_t n =
                    snd_pcm_readi(handle_, framesOf(scratch_.get()),
                                  static_cast<snd_pcm_uframes_t>(std::min<int64_t>(blockframes_, limit)));
                if (n == -EAGAIN) return true;
                if (n > 0) {
                    limit -= n;
                    watchPace(n);
                    lostBlocks_.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
            }
        }
        const int64_t want = std::min<int64_t>(blockframes_ - currentFrames_, limit);
        // Each frame is two int16 samples, so the write position is twice the frames already in
        // the block.
        snd_pcm_sframes_t n = current_ ? snd_pcm_readi(handle_, framesOf(current_) + 2 * currentFrames_,
                                                       static_cast<snd_pcm_uframes_t>(want))
                                       : -EAGAIN;
        // -EAGAIN or nothing read: no more frames now, back to waiting.
        if (n == -EAGAIN || n == 0) return true;
        // After an overrun the PCM is prepared and started again; the frames already in the block
        // are kept.
        if (n == -EPIPE) {
            // An overrun: the device's buffer filled before it was read.
            overruns_.fetch_add(1, std::memory_order_relaxed);
            if (int e = snd_pcm_prepare(handle_); e < 0) {
                why = std::string("it could not recover from an overrun (") + snd_strerror(e) + ")";
                return false;
            }
            snd_pcm_start(handle_);
            return true;
        }
        if (n == -ESTRPIPE) {
            int e;
            // A suspended device is resumed, retried every 100 ms until a stop; if the resume
            // fails the PCM is prepared instead.
            while ((e = snd_pcm_resume(handle_)) == -EAGAIN)
                if (waitStop(100)) return true;
            if (e < 0) snd_pcm_prepare(handle_);
            snd_pcm_start(handle_);
            return true;
        }
        if (n < 0) {
            why = snd_strerror(static_cast<int>(n));
            return false;
        }
        currentFrames_ += static_cast<int>(n);
        limit -= n;
        watchPace(n);
        // A full block is queued; the next pass takes a new one.
        if (currentFrames_ == blockframes_) queueBlock();
    }
    return true;
}

void TSCapture::queueBlock() {
    // 918 frames give 3672 bytes.
    bytesOf(current_) = currentFrames_ * 4;
    // Counted before the enqueue, so the storage thread's decrement never takes it below zero;
    // becomeLost waits on this count.
    ++queued_;
    filledqueue_->try_enqueue(current_);  // holds every block there can be
    current_ = nullptr;
    currentFrames_ = 0;
    // The wake-up is shared by every card's storage thread.
    StorageThread::bufevent().set();
    // The automatic gain runs after each block on the capture thread, using the peaks of the last
    // block stored.
    runAgc();
}

void TSCapture::runAgc() {
    if (!autogain || !mixer_->bound()) return;
    const int line = agcline.load();
    TAudioMixer::State s;
    if (!mixer_->getVolume(line, s)) return;
    const LineVolumes v = agcstep({s.left, s.right}, leftpeak(), rightpeak());
    // The mixer is written only when the step changes the volumes.
    if (v != LineVolumes{s.left, s.right}) mixer_->setVolume(line, v.left, v.right);
}

void TSCapture::becomeLost(const std::string& why) {
    closePcm();
    // A part-filled block is queued with what it holds; an empty one goes back to the free stack.
    if (current_) {
        if (currentFrames_ > 0)
            queueBlock();
        else
            freequeue_.push(current_);
        current_ = nullptr;
    }
    lost_ = true;
    lostSinceMs_ = steadyMs();
    // What was captured is in its files before they are finished.
    for (int i = 0; i < 400 && queued_.load() > 0 && !quit_; ++i) {
        StorageThread::bufevent().set();
        waitStop(5);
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
        // A failed open is silent; the loop waits kRetryMs and tries again.
        openPcm();
    } catch (const std::exception&) {
        return false;  // still away; said once already
    }
    // A PCM that opens but does not start is closed again, so the next try opens it anew.
    if (snd_pcm_start(handle_) < 0) {
        closePcm();
        return false;
    }
    lost_ = false;
    // Restarting the pace keeps the null device from reading at once all the blocks it missed
    // while away.
    paceStartMs_ = steadyMs();
    pacedFrames_ = 0;
    repeatedLog().log("back", logSubject(),
                      label() + " is back after " + std::to_string((steadyMs() - lostSinceMs_) / 1000) +
                          " s; recording resumes");
    return true;
}

// ---- the storage thread ------------------------------------------------------

void TSCapture::storebuffers() {
    std::byte* b;
    // Every queued block is stored, then returned to the free stack and uncounted.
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
    // The pool only grows while running, so only growth is reported.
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
    if (const uint64_t n = overruns_.load(std::memory_order_relaxed); n != reportedOverruns_) {
        reportedOverruns_ = n;
        log.log("Overrun", logSubject(),
                "========= Overrun on card " + card + " (" + name_ + "), total: " + std::to_string(n));
    }
    // Repeated messages are summed up by the repeated log; flush lets it say what is due.
    log.flush();
}

void TSCapture::storeblock(const int16_t* frames, int bytes) {
    const size_t count = static_cast<size_t>(bytes / 4);
    // An empty block, or one longer than the split buffers, is dropped.
    if (count == 0 || count > leftpcm_.size()) return;
    const StereoPeaks p = splitStereo(frames, count, leftpcm_.data(), rightpcm_.data(), mixpcm_.data());
    leftpeak_.store(p.left, std::memory_order_relaxed);
    rightpeak_.store(p.right, std::memory_order_relaxed);
    mixpeak_.store(p.mix, std::memory_order_relaxed);
    // A mono stream of count samples takes count * 2 bytes; the stereo stream takes count * 4.
    const int half = static_cast<int>(count * 2);
    std::lock_guard l(listLock());
    // A mono channel whose leftright is outside 0 to 2 is handed nothing.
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
            // A success clears the channel's last error, so the same error is logged again if it
            // returns.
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
    // Counted even when some channel failed on the block.
    delivered_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kord::wdm
