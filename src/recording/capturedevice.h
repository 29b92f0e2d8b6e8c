#pragma once
// What a channel sees of the capture device it is connected to: the list of
// connected channels behind its lock, the configured capture format and the rate
// the hardware really runs at. Each capture edition's device derives from it.
//
// A card can come back different from how it went (a sound server restarted
// at another rate or with fewer ports): the device changes its format and
// its channels' writers under the channel-list lock, on whichever thread
// restarts it; the rate can be read without the lock.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/waveformat.h"
#include "recording/streamclock.h"

namespace kord {

class TChannel;

class TCaptureDevice {
public:
    TCaptureDevice() { connected.reserve(256); }
    virtual ~TCaptureDevice() = default;
    // Hands the connected channels what was captured and not yet delivered.
    // Called by a channel about to be armed or stopped, on the main thread
    // without the channel-list lock, so that its file holds the audio from
    // the arming to the stop.
    virtual void deliverCaptured() {}
    TCaptureDevice(const TCaptureDevice&) = delete;
    TCaptureDevice& operator=(const TCaptureDevice&) = delete;

    // The channel-list lock: held by the storage thread while it delivers one
    // block to every channel, and by the main thread while it connects,
    // disconnects, arms or disarms a channel of this device. Recursive: a rate
    // change re-arms channels while it holds the lock, and arming takes it.
    std::recursive_mutex& listLock() const { return listLock_; }

    // Guarded by listLock(): the connected channels in order of connection.
    std::vector<TChannel*> connected;

    // The capture format the channels record in: 1 channel, 16 bits, the
    // configured rate (the card's own rate once it came back at another).
    // Changed under listLock(); format() reads it from any thread.
    WAVEFORMATEX capformat = pcmformat(44100, 1, 16);
    WAVEFORMATEX format() const {
        std::lock_guard g(listLock_);
        return capformat;
    }
    // The rate the hardware really runs at.
    std::atomic<int> devicerate{44100};

    // The stream now runs with `inputs` inputs of the card called `card`:
    // each connected channel whose input is not among them waits, saying so
    // once, and each whose input is back resumes. Takes listLock().
    void setStreamInputs(int inputs, const std::string& card);
    // The stream stopped and audio is missing until it runs again: each open
    // file of the device's channels ends here, so every file's start time and
    // length stay true; the armed channels begin new ones with the next
    // block, and what listening channels kept from before the gap is
    // dropped. Returns how many files were finished. Takes listLock().
    int finishRecordings();
    // Tells a channel being connected whether its input is there. listLock() held.
    void checkInput(TChannel& ch) const;
    // The stream's frame clock (see streamclock.h), under listLock(): a
    // (re)started stream, or one that lost audio, starts it anew; the first
    // delivery after that anchors it at its first frame's time (the time
    // held for the delivery); each delivery counts its frames on. `delivering`
    // is where the run being handed to the channels begins, set before each
    // channel gets it; `nextFrame()` where the next delivered frame lies
    // (anchoring the clock now when nothing was delivered yet).
    void restartStreamClock();
    // A run of audio is about to be delivered, its first frame captured
    // `before` ahead of sysNow(): anchors the clock if it is not, and says
    // where the run begins.
    StreamPosition beginDelivery(int rate, std::chrono::nanoseconds before = {});
    void endDelivery(int64_t frames) {
        streamFrames_ += frames;
        delivering = StreamPosition{};
    }
    StreamPosition nextFrame();
    StreamPosition delivering;

    // Mixer line and volumes as the channel reads them at creation.
    int selectedline = 0;
    int leftvolume = 32767;
    int rightvolume = 32767;

private:
    mutable std::recursive_mutex listLock_;
    // Under listLock_: the running stream's input count (-1: not known, every
    // input counts as there) and the card's name.
    int streamInputs_ = -1;
    bool streamAnchored_ = false;
    SysTime streamAnchor_{};
    int streamRate_ = 0;
    int64_t streamFrames_ = 0;
    std::string cardName_;
};

}  // namespace kord
