#pragma once
// A capture device of the system-audio edition: one ALSA PCM recording one
// stereo 16-bit stream at the configured rate, split into a left, a right and a
// mono-mix stream; a channel takes one of those (input 0, 1, 2) or the stereo
// stream itself. The card's mixer (TAudioMixer) chooses its recording line and
// volume and runs the automatic gain.
//
// Blocks are 1/12 s, rounded down to whole frames (3672 bytes at 11025 Hz);
// the PCM's buffer holds 64 of them (about 5.3 s), which is how long the
// capture thread may stall before the device overruns. The capture thread
// runs the ALSA capture loop (alsacapture), which reads each block into a
// pooled block and hands it here to be queued; the storage thread splits each
// block and hands the channels their streams under the channel-list lock. An
// overrun is counted (by the loop) and logged and the stream goes on. A device
// that goes away (unplugged, its sound server stopped) has its open
// recordings finished and is reopened every 2 s; it records into new files by
// itself once it is back.
//
// Threads: construction, startcapture, stopcapture, setrate and destruction on
// the main thread; the capture thread owns the PCM while it runs; the storage
// thread owns the split buffers and writes the peaks the gain step reads.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alsacapture/pcmcapture.h"
#include "capture/blockstack.h"
#include "capture/cardtable.h"
#include "capture/storagethread.h"
#include "capture_system/audiomixer.h"

namespace moodycamel {
template <typename T, size_t MAX_BLOCK_SIZE>
class ReaderWriterQueue;
}

namespace kord::wdm {

class TSCapture : public TCardDevice, private alsacapture::PcmReceiver {
public:
    static constexpr int kBufferBlocks = 64;
    // Blocks pooled at a start, and at most this many in all (the storage
    // thread may fall that far behind a slow disk before blocks are lost).
    static constexpr int kPoolBlocks = 256;
    static constexpr int kMaxBlocks = 8192;
    static constexpr int kRetryMs = 2000;
    // The storage thread's longest sleep. Every card shares its wake-up, and a
    // card that resets it can take another's signal: this bounds how long a
    // block then waits.
    static constexpr int kStorageWakeMs = 100;

    // Bytes of one block of 16-bit stereo frames at `rate`: 1/12 s, rounded
    // down to whole frames.
    static int blockBytesFor(int rate);

    // Opens PCM `pcm` (called `name`) for stereo 16-bit capture at `rate`, with
    // the mixer of its card; stays stopped. Raises EPcmError when the device
    // cannot be opened or refuses the format or the rate.
    TSCapture(std::string pcm, std::string name, int rate, int card);
    ~TSCapture() override;

    void startcapture() override;
    void stopcapture() override;
    // New rate: the stream restarts at it and the channels take the new format.
    void setrate(int rate, int bits) override;

    bool stopped() const { return !running_; }
    bool lost() const { return lost_; }
    // Blocks that found no free block in the pool, since creation.
    uint64_t lostBlocks() const { return lostBlocks_.load(std::memory_order_relaxed); }
    // Rounds the card's storage thread has made (see StorageThread::passes).
    uint64_t storagePasses() const { return storage_.passes(); }
    const std::string& pcmName() const { return pcm_; }
    int blockbytes() const { return blockbytes_; }
    int bufferbytes() const { return kBufferBlocks * blockbytes_; }
    TAudioMixer* mixer() { return mixer_.get(); }
    // Overruns of the device and blocks handed on, since creation.
    uint64_t overruns() const { return stream_.overruns(); }
    uint64_t deliveredBlocks() const { return delivered_.load(); }
    int leftpeak() const { return leftpeak_.load(std::memory_order_relaxed); }
    int rightpeak() const { return rightpeak_.load(std::memory_order_relaxed); }
    int mixpeak() const { return mixpeak_.load(std::memory_order_relaxed); }

    // The line the automatic gain adjusts (the capture module sets it with
    // `selectedline`).
    std::atomic<int> agcline{0};

    // One block of interleaved stereo frames through the split and to every
    // channel, as the storage thread does it. Storage thread (or tests, with
    // the device stopped).
    void storeblock(const int16_t* frames, int bytes);

private:
    void openPcm();  // raises EPcmError
    void closePcm();
    void captureLoop();
    // Capture thread: a whole block read (see PcmReceiver).
    std::byte* period(std::byte* frames, size_t count) override;
    void stalled() override;
    void queueBlock();
    // The block being read goes out with what it holds (or back to the
    // pool when it holds nothing): the stream stopped or went away.
    void queueCurrent();
    // The block the next frames go to: a pooled one, or the scratch block
    // when every block waits for the disk.
    void nextBlock();
    std::byte* takeBlock();
    void storebuffers();
    // Logs what the capture thread counted (overruns, lost blocks, blocks
    // added to the pool): storage thread, summed up once a minute.
    void reportCounts();
    void becomeLost(const std::string& why);
    bool tryRecover();
    void runAgc();
    std::string label() const;
    // What its repeating diagnostics are about (see core/repeatedlog.h).
    std::string logSubject() const;

    const std::string pcm_, name_;
    const int card_;
    int rate_;
    int blockbytes_ = 0, blockframes_ = 0;
    alsacapture::PcmCapture stream_;  // the PCM: the capture thread's while it runs
    std::unique_ptr<TAudioMixer> mixer_;
    std::mutex stateLock_;  // start, stop, rate change
    std::atomic<bool> running_{false}, lost_{false};
    std::thread capturethread_;
    StorageThread storage_;
    // Blocks: pooled, each blockbytes_ of frames.
    using BlockQueue = moodycamel::ReaderWriterQueue<std::byte*, 512>;
    std::unique_ptr<BlockQueue> filledqueue_;
    BlockStack freequeue_;
    std::vector<std::unique_ptr<std::byte[]>> pool_;  // capture thread while running
    std::byte* current_ = nullptr;                    // the block being filled
    int currentFrames_ = 0;                           // its frames, once read
    std::unique_ptr<std::byte[]> scratch_;            // where frames go when no block is left
    std::atomic<int> queued_{0};                      // queued and not yet delivered
    // Counted by the capture thread (and the loop: overruns), which logs
    // nothing while it reads; the storage thread says them.
    std::atomic<uint64_t> delivered_{0}, lostBlocks_{0};
    uint64_t clockGaps_ = 0;  // storage thread: overruns and lost blocks when the frame clock last looked
    std::atomic<size_t> poolSize_{0};
    // Storage thread: what was said so far.
    uint64_t reportedOverruns_ = 0, reportedLostBlocks_ = 0;
    size_t reportedPoolSize_ = 0;
    std::atomic<int> leftpeak_{0}, rightpeak_{0}, mixpeak_{0};
    std::vector<int16_t> leftpcm_, rightpcm_, mixpcm_;  // storage thread
    std::map<const TChannel*, std::string> lastError_;  // storage thread
    int64_t lostSinceMs_ = 0;                           // capture thread
};

}  // namespace kord::wdm
