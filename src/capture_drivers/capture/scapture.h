#pragma once
// A capture device of the driver-model edition: one sound card behind one host.
// The host hands every period of all inputs (as floats) to `bufferswitch` on the
// driver's own thread; that converts the period into a pooled block, as 16-bit
// PCM, with each input's peak follower, nothing more: no allocation, no lock,
// no system call. A block holds a run of periods (a third of a second at
// 48000 Hz, see kRunBytes), each input's samples one after the other, and is queued
// when full: every channel then gets its input's run in one piece, which its
// files keep in place and write straight from the block (once a second, with
// the runs before it); the block goes back to the pool when the last of them
// has (see recording/heldaudio.h). The card's storage
// thread wakes every 100 ms (kWakeMs), hands every connected channel
// its runs under the channel-list lock and sets the channels' meters from the
// followers the driver's thread last published. When the pool runs low (the
// disk is slow) the card's keeper adds blocks; a period that finds no block is
// counted as lost, and the storage thread logs both.
//
// Threads: construction, startcapture, stopcapture, setrate and destruction run
// on the main thread; bufferswitch on the driver's thread; storebuffers on the
// storage thread. One owner decides the card's state: every start, stop, rate
// change, reset and recovery runs under the card lock, on the main thread or on
// the card's keeper thread. The host's reset, rate and latency events only note
// what happened and wake the keeper, which waits until a burst of them is over
// and then acts once: a restart only when the stream no longer matches the
// driver (buffer size, input count, rate, or a driver reopened), a log line
// naming what changed from what to what. Notifications that the card's own
// start or stop caused (a JACK client's ports being connected, say) change
// nothing. When the driver cannot be reopened (its server went away) the open
// recordings are finished, the card is retried every few seconds, and it
// records again by itself once the driver opens. A driver opened anew is
// asked for the owner's rate again; one that comes back at another rate is
// recorded at that rate (the channels' writers follow, so every new file is
// labelled with the rate of its audio), and channels whose inputs it no
// longer has wait for them (see TCaptureDevice::setStreamInputs).
//
// Lock order: card lock, then the host's lock or the channel-list lock, never
// both of those at once. The host thread takes neither the card lock nor the
// channel-list lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "capture/blockstack.h"
#include "capture/cardtable.h"
#include "capture/pcmconvert.h"
#include "capture/storagethread.h"
#include "capture_drivers/asiohost.h"
#include "platform/event.h"
#include "recording/heldaudio.h"
#include "recording/capturedevice.h"

namespace moodycamel {
template <typename T, size_t MAX_BLOCK_SIZE>
class ReaderWriterQueue;
}

namespace kord {

// A card whose driver could not be opened: the host's fixed error text, and
// what the driver itself said (server not running, device busy, ...).
class ECardStart : public EAsioError {
public:
    ECardStart(const std::string& what, std::string reason) : EAsioError(what), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

class TSCapture : public TCardDevice {
public:
    // The pool holds this many periods (in blocks of runPeriods each).
    static constexpr int kPoolPeriods = 1024;
    // The keeper adds this many periods' blocks when fewer are free, up to
    // kMaxExtraPeriods.
    static constexpr int kTopUpPeriods = kPoolPeriods / 2;
    static constexpr int kMaxExtraPeriods = 8 * kPoolPeriods;
    // A run of periods holds at least kRunBytes of each input (a third of a
    // second at 48000 Hz), so that a file takes it as one write of its own
    // (the writers hand appends of 32 KiB and more straight to the kernel),
    // but lasts at most kMaxRunMs at low rates, so that a voice-activated
    // file opens within a second.
    static constexpr int kRunBytes = 32 * 1024;
    static constexpr int kMaxRunMs = 1000;
    static constexpr float kPeakDecay = 0.999f;
    // The storage thread takes what was captured this often: runs come every
    // third of a second, and the meters it sets are drawn every 100 ms. (A
    // channel being armed or stopped wakes it at once.)
    static constexpr int kWakeMs = 100;
    // Blocks handed to the channels together (each channel takes them in turn).
    static constexpr size_t kDeliverBatch = 16;

    // How often the keeper looks at a running card (its pool, notices the
    // driver's thread left without waking it).
    static constexpr int kLookMs = 200;
    // Retry interval of a card whose driver cannot be opened.
    static constexpr int kRetryMs = 2000;
    // How long a channel being armed or stopped waits for the storage thread
    // to hand over what was captured.
    static constexpr int kCatchUpMs = 500;
    // A burst of notifications is over when none came for this long.
    static constexpr int kSettleMs = 200;
    // Notifications this soon after the card's own start or stop are its echo.
    static constexpr int kOwnEchoMs = 1000;

    // Opens driver `driver` of the driver folders at rate `rate`; stays stopped.
    // Raises ECardStart (the host's error, the driver's reason) when the driver
    // cannot be opened. `card`: its number in the card table, which its log
    // lines name (default: the driver's number).
    TSCapture(int driver, int rate, DriverFolders folders = DriverFolders::defaults(), int card = -1);
    ~TSCapture() override;

    void startcapture() override;
    void stopcapture() override;
    void setrate(int rate, int bits) override;
    // Hands the channels what was captured up to now before one is armed or
    // stops: the block being filled would otherwise reach it only after the
    // arming (audio from before it in the file) or after the stop (audio up
    // to the stop missing).
    void deliverCaptured() override;

    TAsioHost& host() { return *host_; }
    // True while no stream runs (stopped, or its driver is away).
    bool stopped() const { return !running_; }
    // True while the driver is away and the card is being retried.
    bool lost() const { return lost_; }
    // Started by its owner: running, or waiting for its driver to come back.
    bool started() const { return wanted_; }
    // Rounds the card's storage thread has made (see StorageThread::passes).
    uint64_t storagePasses() const { return storage.passes(); }
    // Restarts of the stream that notifications made necessary (for tests).
    int restarts() const { return restarts_.load(); }
    int inputCount() const { return host_->InputChannelCount(); }
    int bufferSize() const { return host_->BufferSize(); }
    int extrablocks() const { return extrablocks_.load(); }
    // Periods that found no free block (for tests and benchmarks).
    uint64_t lostPeriods() const { return lostPeriods_.load(); }
    // Periods handed to channels since creation (for tests and benchmarks).
    uint64_t deliveredPeriods() const { return delivered_.load(); }
    // Periods the driver's thread took since creation (for tests).
    uint64_t capturedPeriods() const { return captured_.load(); }
    // Periods in a block of the running stream (for tests).
    int blockPeriods() const { return blockPeriods_; }
    // Periods in a block, for a buffer of `frames` at `rate` (at least 1).
    static int runPeriods(int frames, double rate);

    // One period of every input; called by the host on the driver's thread.
    // Public for tests.
    void bufferswitch(const float* const* inBuffer);
    // Delivers every queued block. Storage thread (or tests).
    void storebuffers();

    // The wake-up shared by every storage thread of the process ("getbuffer").
    static Event& bufevent();

private:
    using BlockQueue = moodycamel::ReaderWriterQueue<std::byte*, 512>;
    // A block: its head (the pool's link while free, the periods it holds
    // while queued), each period's followers of every input, then each
    // input's 16-bit samples of every period in turn.
    struct BlockHead {
        void* link;
        uint32_t serial;  // the how-manieth block the driver's thread began
        int32_t periods;
        // Its holders: the capture side from the moment the driver's thread
        // takes it until the storage thread delivered it, and every file
        // that keeps a piece of it until that piece is written.
        HeldAudio hold;
        TSCapture* owner;
    };
    static constexpr size_t kHeadBytes = 64;
    static_assert(sizeof(BlockHead) <= kHeadBytes);
    BlockHead* headOf(std::byte* block) const { return reinterpret_cast<BlockHead*>(block); }
    float* levelsOf(std::byte* block) const { return reinterpret_cast<float*>(block + kHeadBytes); }
    int16_t* samplesOf(std::byte* block) const { return reinterpret_cast<int16_t*>(block + levelBytes_); }
    std::byte* newBlock();
    // The last holder of a block let go: back to the pool (any thread).
    static void blockBack(HeldAudio* hold);
    // Queues the block being filled (driver's thread, or its owner once the
    // driver stopped calling).
    void queueFilling();
    // Sets every connected channel's meter from the published followers.
    void showLevels();
    // Hands periods [from, to) of a block to one channel.
    void deliver(TChannel* ch, std::byte* block, int from, int to);
    // Delivers every queued block; the periods delivered.
    int deliverQueued();
    // Delivers what the block being filled holds beyond what went out of it
    // before, and every queued block; the periods delivered.
    int deliverFilling();
    // Logs the pass's slow periods, lost periods and delays (storage thread).
    void reportDelays(std::chrono::steady_clock::time_point passStart, int periods);
    // How long `periods` periods last.
    std::chrono::nanoseconds audioOf(int periods) const;
    // Under the channel-list lock, before a run goes to the channels: the
    // stream position of its first frame (see TCaptureDevice::beginDelivery).
    StreamPosition beginStreamRun();
    void freeBlocks();
    // ---- the card's state (card lock held) ----
    void startLocked();
    void stopLocked();
    // The stream about to start: the channels follow the rate and the inputs
    // the driver has now. `wasInputs`: the last stream's inputs (0: none yet).
    void followDriver(int wasInputs);
    // A driver opened anew runs at its own rate: ask it for the owner's.
    void askWantedRate();
    void handleNotices(uint32_t notices);
    // The driver could not be (re)opened or started: finish the recordings, retry.
    // `finishedBefore`: recordings the caller already finished, for the log line.
    void becomeLost(const std::string& why, int finishedBefore = 0);
    void tryRecover();
    void restartLocked();
    void topUpPool();
    void noteOwnAction();
    std::string cardLabel() const;
    // What its repeating diagnostics are about (see core/repeatedlog.h).
    std::string logSubject() const;
    // ---- the keeper thread and what wakes it ----
    enum Notice : uint32_t { kReset = 1, kRate = 2, kLatency = 4, kMismatch = 8 };
    // Any thread; never blocks. Without `wake` it makes no system call either
    // (the keeper looks every kLookMs).
    void notice(Notice n, bool wake = true);
    void keeperLoop();
    bool waitWake(int ms);  // false on timeout

    std::unique_ptr<TAsioHost> host_;
    int card_ = 0;  // its number in the card table, which its log lines name
    std::mutex cardLock_;
    // Started by its owner: set under the card lock, read without it by the
    // card's health.
    std::atomic<bool> wanted_{false};
    std::atomic<bool> running_{false};  // the stream runs
    std::atomic<bool> lost_{false};     // the driver is away
    std::atomic<uint32_t> notices_{0};
    std::atomic<int64_t> firstNoticeNs_{0};
    int64_t ownUntilNs_ = 0;   // card lock
    int64_t lostSinceNs_ = 0;  // card lock
    int wantedRate_ = 0;       // card lock: the rate the owner asked for
    // Card lock: the driver opened again after it went away; the next start
    // says how it differs from before.
    bool cameBack_ = false;
    double runningRate_ = 0;  // card lock: the rate the stream was started at
    int32_t latency_ = 0;     // card lock: the last latency known
    std::atomic<int> restarts_{0};
    std::atomic<bool> quit_{false};
    std::counting_semaphore<> wake_{0};
    std::thread keeper_;
    std::unique_ptr<BlockQueue> filledqueue;
    BlockStack freequeue;
    // Blocks start on a page and each input's samples on a multiple of
    // kSampleAlign, so files can write them directly (see RiffWriter).
    static constexpr size_t kSampleAlign = 4096;
    struct BlockFree {
        void operator()(std::byte* b) const { ::operator delete[](b, std::align_val_t{kSampleAlign}); }
    };
    std::vector<std::unique_ptr<std::byte[], BlockFree>> pool_;  // owns every block of the pool
    std::vector<float> peaks;                         // the followers, kept by bufferswitch
    PeakFollower follower_{0, kPeakDecay};
    // The followers as the driver's thread last published them, for the meters.
    std::unique_ptr<std::atomic<float>[]> published_;
    std::byte* filling_ = nullptr;  // the block being filled (driver's thread)
    int filled_ = 0;                // its periods so far
    uint32_t serial_ = 0;           // blocks begun (driver's thread)
    // What the driver's thread publishes for a channel that stops: the block
    // it fills, and its serial << 16 | the periods in it.
    std::atomic<std::byte*> fillingPub_{nullptr};
    std::atomic<uint64_t> progress_{0};
    // Storage thread: the block whose first periods went out early, and how many.
    std::byte* partialBlock_ = nullptr;
    int partialDone_ = 0;
    // A request, from a channel being armed or stopped, to deliver what was
    // captured, and the progress delivered so far.
    std::mutex catchUpLock_;
    std::condition_variable catchUpDone_;
    bool wantCatchUp_ = false;
    uint64_t caughtUp_ = 0;
    // Storage thread: a stereo channel's run interleaved, a run's peaks.
    std::vector<int16_t> stereopcm;
    std::vector<int> runPeaks_;
    std::atomic<int> extrablocks_{0};
    std::atomic<int> freeCount_{0};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> captured_{0};
    std::atomic<uint64_t> lostPeriods_{0};
    uint64_t clockLost_ = 0;  // storage thread: lostPeriods_ when the frame clock last looked
    uint64_t reportedLost_ = 0;                // storage thread
    std::atomic<int64_t> slowestSwitchUs_{0};  // since the storage thread last looked
    std::atomic<uint64_t> slowSwitches_{0};    // periods over 2 ms, likewise
    // Storage thread: slow periods not yet logged, and the slowest of them.
    uint64_t slowCounted_ = 0;
    int64_t slowestCountedUs_ = 0;
    StorageThread storage;
    size_t levelBytes_ = 0, blockBytes_ = 0;
    int blockInputs_ = 0, blockFrames_ = 0, blockPeriods_ = 1;
    int poolBlocks_ = 0, topUpBlocks_ = 0, maxExtraBlocks_ = 0;
    // Last error text per channel, so a failing channel is logged once per
    // distinct message instead of once per block.
    std::map<const TChannel*, std::string> lastError_;
};

}  // namespace kord
