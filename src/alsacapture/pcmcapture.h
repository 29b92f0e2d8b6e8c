#pragma once
// One ALSA capture stream and the loop that reads it, for every part of KORD
// that records from an ALSA PCM (the ALSA driver, kordwdm's devices).
//
// open() takes the PCM by name and sets its hardware parameters (interleaved
// access, the first of the wanted sample formats the device offers, the
// channel count, the rate exactly, a period and a buffer of whole periods as
// near as the device allows) and its software parameters (woken once a
// period is there). run() is the capture thread's loop: it sleeps in poll()
// on the PCM and a stop descriptor, reads the frames into the buffer its
// receiver handed out and gives each buffer back full through one call
// (PcmReceiver::period), which returns the buffer for the next. An overrun
// (-EPIPE) is counted and the stream restarted; a suspended device (-ESTRPIPE)
// is resumed. A device that goes away (unplugged, its sound server stopped)
// ends run() with the reason: what follows is the user's choice (reopen at
// once, or finish recordings and try again later).
//
// A device that answers every read at once (ALSA's null device) is read at the
// configured rate by the system clock, so that it records in real time.
//
// Threads: open, close, start and drop while no run() is under way (the
// capture thread, or its owner once the thread has ended); run on the capture
// thread; requestStop from any thread; overruns() from any thread.
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "alsacapture/pcmerror.h"

namespace kord::alsacapture {

// What a user asks of the device.
struct PcmSettings {
    std::string device;                     // PCM name: hw:0, plughw:1, pulse, null, ...
    std::vector<snd_pcm_format_t> formats;  // the first of these the device offers
    unsigned channels = 2;                  // 0: the device's own count
    unsigned rate = 48000;                  // exactly
    snd_pcm_uframes_t period = 512;         // frames, the device's nearest
    unsigned periods = 4;                   // the device's buffer in periods, its nearest
};

// The owner of a running loop: where its frames go.
class PcmReceiver {
public:
    // Capture thread: `buffer`, the buffer handed out last, holds `frames`
    // whole frames (as many as run() was asked for). Returns where the next
    // ones go, room for as many.
    virtual std::byte* period(std::byte* buffer, size_t frames) = 0;
    // Capture thread: no frames came for PcmCapture::kStallMs; the loop waits on.
    virtual void stalled() {}

protected:
    ~PcmReceiver() = default;
};

// How run() ended: asked to stop, or the device went away (`why`).
struct PcmEnd {
    bool gone = false;
    std::string why;
};

class PcmCapture {
public:
    static constexpr int kStallMs = 10000;

    PcmCapture();
    ~PcmCapture();
    PcmCapture(const PcmCapture&) = delete;
    PcmCapture& operator=(const PcmCapture&) = delete;

    // Opens and configures the PCM (closing the one open before). Raises
    // EPcmError when the device cannot be opened or refuses what is asked.
    void open(const PcmSettings& settings);
    void close();
    bool isOpen() const { return pcm_ != nullptr; }

    // What open() settled on.
    snd_pcm_format_t format() const { return format_; }
    unsigned channels() const { return channels_; }
    unsigned rate() const { return rate_; }
    snd_pcm_uframes_t period() const { return period_; }
    size_t frameBytes() const { return frameBytes_; }
    // False for a device no clock paces (its frames are then timed by the
    // system clock).
    bool paced() const { return !unpaced_; }
    // Whether the open device could record at `rate` (it is not changed).
    bool offersRate(double rate) const;

    // Prepares and starts the stream: 0, or ALSA's error code.
    int start();
    // Stops the stream; what was not read is dropped.
    void drop();

    // Capture thread: reads into `buffer` (room for `frames` frames) and the
    // buffers the receiver hands out until asked to stop or the device goes
    // away. The stream must have been started.
    PcmEnd run(PcmReceiver& receiver, std::byte* buffer, size_t frames);
    // Frames read into the last buffer and not handed on when run() ended.
    size_t pending() const { return got_; }

    // Any thread: ends run() and any waitStop() and keeps them ended until
    // clearStop().
    void requestStop();
    void clearStop();
    bool stopRequested() const { return stop_.load(); }
    // Sleeps for at most `ms` unless asked to stop; true when asked to stop.
    bool waitStop(int ms);

    // Overruns since construction (reopening keeps counting).
    uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }

private:
    enum class Read { Drained, Stopped, Gone };
    // Reads what the PCM has; when `one` only until a buffer was handed on.
    Read readAvailable(PcmReceiver& receiver, std::byte*& buffer, size_t frames, bool one, PcmEnd& end);
    Read recover(int code, PcmEnd& end);

    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_format_t format_ = SND_PCM_FORMAT_UNKNOWN;
    unsigned channels_ = 0, rate_ = 0;
    snd_pcm_uframes_t period_ = 0;
    size_t frameBytes_ = 0;
    bool unpaced_ = false;
    int stopfd_ = -1;  // eventfd that wakes the capture thread
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> overruns_{0};
    size_t got_ = 0;                  // capture thread: frames in the current buffer
    uint64_t handed_ = 0;             // capture thread: buffers handed on
    std::vector<struct pollfd> fds_;  // capture thread: the stop descriptor, then the PCM's
};

}  // namespace kord::alsacapture
