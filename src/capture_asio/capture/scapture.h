#pragma once
// A capture device of the driver-model edition: one sound card behind one host.
// The host hands every period of all inputs (as floats) to `bufferswitch` on its
// own high-priority thread; that copies the period into a pooled block, as
// 16-bit PCM, with each input's peak follower, and queues it, nothing more.
// (Converting on the way halves the pool and saves copying the floats once
// more.) The card's storage thread hands every connected channel its samples
// under the channel-list lock.
//
// Threads: construction, startcapture, stopcapture, setrate and destruction run
// on the main thread (or on the host thread for the reset, rate and latency
// events); bufferswitch on the host thread; storebuffers on the storage thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture_asio/asiohost.h"
#include "capture_asio/capture/blockstack.h"
#include "capture_asio/capture/pcmconvert.h"
#include "platform/event.h"
#include "recording/capturedevice.h"

namespace moodycamel {
template <typename T, size_t MAX_BLOCK_SIZE>
class ReaderWriterQueue;
}

namespace kord {

class TSCapture : public TCaptureDevice {
public:
    static constexpr int kPoolBlocks = 1024;
    static constexpr float kPeakDecay = 0.999f;
    // The storage thread is woken after this much audio, or this many blocks.
    static constexpr int kWakeMs = 40;
    static constexpr int kWakeBlocks = 8;
    // Blocks handed to the channels together (each channel takes them in turn).
    static constexpr size_t kDeliverBatch = 16;

    // Opens driver `driver` of the registry at rate `rate`; stays stopped.
    // Raises the host's errors when the driver cannot be opened.
    TSCapture(int driver, int rate, TAsioRegistry registry = TAsioRegistry::defaults());
    ~TSCapture() override;

    void startcapture();
    void stopcapture();
    void setrate(int rate, int bits);

    TAsioHost& host() { return *host_; }
    bool stopped() const { return stopped_; }
    int inputCount() const { return host_->InputChannelCount(); }
    int bufferSize() const { return host_->BufferSize(); }
    int extrablocks() const { return extrablocks_.load(); }
    // Blocks handed to channels since creation (for tests and benchmarks).
    uint64_t deliveredBlocks() const { return delivered_.load(); }
    bool autogain = false;

    // One period of every input; called by the host. Public for tests.
    void bufferswitch(const float* const* inBuffer);
    // Delivers every queued block. Storage thread (or tests).
    void storebuffers();

    // The wake-up shared by every storage thread of the process ("getbuffer").
    static Event& bufevent();

private:
    using BlockQueue = moodycamel::ReaderWriterQueue<std::byte*, 512>;
    // A block: each input's follower after the period, then its 16-bit samples.
    float* levelsOf(std::byte* block) const { return reinterpret_cast<float*>(block); }
    int16_t* samplesOf(std::byte* block) const { return reinterpret_cast<int16_t*>(block + levelBytes_); }
    std::byte* newBlock();
    void storageLoop();
    void deliver(TChannel* ch, std::byte* block);
    void freeBlocks();
    void onreset();
    void onratechanged();
    void onlatencychanged();

    std::unique_ptr<TAsioHost> host_;
    std::atomic<bool> stopped_{true};
    std::unique_ptr<BlockQueue> filledqueue;
    BlockStack freequeue;
    std::vector<std::unique_ptr<std::byte[]>> pool_;  // owns every block of the pool
    std::vector<float> peaks;                         // the followers, kept by bufferswitch
    PeakFollower follower_{0, kPeakDecay};
    std::vector<int16_t> stereopcm;
    std::atomic<int> extrablocks_{0};
    std::atomic<uint64_t> delivered_{0};
    std::thread storage;
    std::atomic<bool> terminate_{false};
    size_t levelBytes_ = 0, blockBytes_ = 0;
    int blockInputs_ = 0, blockFrames_ = 0;
    int blocksSinceWake_ = 0, framesSinceWake_ = 0, wakeFrames_ = 1;  // bufferswitch only
    // Last error text per channel, so a failing channel is logged once per
    // distinct message instead of once per block.
    std::map<const TChannel*, std::string> lastError_;
};

}  // namespace kord
