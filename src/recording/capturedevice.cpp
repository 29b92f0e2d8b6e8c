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
