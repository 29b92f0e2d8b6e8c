#pragma once
// What a channel sees of the capture device it is connected to: the list of
// connected channels behind its lock, the configured capture format and the rate
// the hardware really runs at. Each capture edition's device derives from it.
#include <mutex>
#include <vector>

#include "platform/waveformat.h"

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
    std::recursive_mutex& listLock() { return listLock_; }

    // Guarded by listLock(): the connected channels in order of connection.
    std::vector<TChannel*> connected;

    // The configured capture format: 1 channel, 16 bits, the configured rate.
    WAVEFORMATEX capformat = pcmformat(44100, 1, 16);
    // The rate the hardware really runs at.
    int devicerate = 44100;
    // Mixer line and volumes as the channel reads them at creation.
    int selectedline = 0;
    int leftvolume = 32767;
    int rightvolume = 32767;

private:
    std::recursive_mutex listLock_;
};

}  // namespace kord
