#include "recording/capturedevice.h"

#include "recording/channel.h"

namespace kord {

namespace {

// The first input (1-based) of the channel that the stream lacks, or 0.
int missingInput(const TChannel& ch, int inputs) {
    if (inputs < 0) return 0;
    const int first = ch.stereo ? 2 * ch.leftright : ch.leftright;
    const int last = ch.stereo ? first + 1 : first;
    if (first < 0) return 0;  // no input at all; delivery passes it over
    if (first >= inputs) return first + 1;
    return last >= inputs ? last + 1 : 0;
}

}  // namespace

void TCaptureDevice::setStreamInputs(int inputs, const std::string& card) {
    std::lock_guard g(listLock_);
    streamInputs_ = inputs;
    cardName_ = card;
    for (TChannel* ch : connected) checkInput(*ch);
}

int TCaptureDevice::finishRecordings() {
    int finished = 0;
    std::lock_guard g(listLock_);
    for (TChannel* ch : connected)
        if (ch->finishFile()) ++finished;
    return finished;
}

void TCaptureDevice::checkInput(TChannel& ch) const {
    ch.setInputGone(missingInput(ch, streamInputs_), cardName_);
}

}  // namespace kord

namespace kord {

void TCaptureDevice::restartStreamClock() {
    std::lock_guard g(listLock_);
    streamAnchored_ = false;
    streamFrames_ = 0;
    delivering = StreamPosition{};
}

StreamPosition TCaptureDevice::beginDelivery(int rate, std::chrono::nanoseconds before) {
    std::lock_guard g(listLock_);
    if (!streamAnchored_ || rate != streamRate_) {
        streamAnchored_ = true;
        streamAnchor_ = sysNow() - std::chrono::duration_cast<SysTime::duration>(before);
        streamRate_ = rate;
        streamFrames_ = 0;
    }
    delivering = {true, streamAnchor_, streamRate_, streamFrames_};
    return delivering;
}

StreamPosition TCaptureDevice::nextFrame() {
    std::lock_guard g(listLock_);
    if (!streamAnchored_) {
        // Channels armed before the stream delivered anything (at start-up)
        // still start on one position: the clock is anchored now, which is
        // when its next frame is about to come.
        streamAnchored_ = true;
        streamAnchor_ = sysNow();
        streamRate_ = devicerate.load();
        streamFrames_ = 0;
    }
    return {true, streamAnchor_, streamRate_, streamFrames_};
}

}  // namespace kord
