#include "recording/finished.h"

#include <exception>
#include <stdexcept>

#include "platform/datetime.h"
#include "platform/postqueue.h"

namespace kord {

bool isFinalFormat(const KORDdata& d, int rate, int channels, bool normalize) {
    const WAVEFORMATEX& f = d.waveformat.fx;
    return d.format == Codec::Wav && f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 &&
           static_cast<int>(f.nSamplesPerSec) == rate && f.nChannels == channels && !normalize;
}

RecordingFinished finishedRecording(const std::string& descriptor, KORDdata d, const FinishedAudio& audio,
                                    bool normalize, const ShortRecordingRule& rule) {
    RecordingFinished e{descriptor, d, FinishOutcome::Final};
    if (audio.vanished) {
        // Its audio went with the file: the descriptor is withdrawn rather
        // than left pointing at nothing.
        e.outcome = FinishOutcome::Withdrawn;
        return e;
    }
    // The descriptor says what the file holds: its end follows the audio in
    // it, never the clock, which a busy storage thread or a clock change
    // would put off by a second.
    e.data.stopped = addMilliseconds(d.started, audio.ms);
    e.data.handle = 0;
    e.data.status = kStatusFinished;
    if (rule.tooShort(audio.ms))
        e.outcome = FinishOutcome::TooShort;
    else if (audio.empty || isFinalFormat(d, audio.rate, audio.channels, normalize))
        e.outcome = FinishOutcome::Final;
    else
        e.outcome = FinishOutcome::NeedsConversion;
    if (e.outcome == FinishOutcome::Final) e.data.status = kStatusFinal;
    return e;
}

void postFinished(const RecordingFinished& e) {
    Message m;
    m.id = MessageId::RecordingFinished;
    m.value = static_cast<int32_t>(e.outcome);
    m.text = e.descriptor;
    const auto* p = reinterpret_cast<const uint8_t*>(&e.data);
    m.record.assign(p, p + sizeof e.data);
    if (!mainQueue().post(std::move(m)))
        throw std::runtime_error("Could not post a finished recording: out of memory");
}

void FinishedRecordings::subscribe(const std::string& name, Subscriber s) {
    for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
        if (it->first != name) continue;
        if (s)
            it->second = std::move(s);
        else
            subscribers_.erase(it);
        return;
    }
    if (s) subscribers_.emplace_back(name, std::move(s));
}

void FinishedRecordings::publish(const RecordingFinished& e) {
    // A subscriber may subscribe or leave while it hears: the list as it was
    // when the event came is the one told.
    const auto subscribers = subscribers_;
    std::exception_ptr err;
    for (const auto& [name, s] : subscribers) {
        try {
            s(e);
        } catch (...) {
            if (!err) err = std::current_exception();
        }
    }
    if (err) std::rethrow_exception(err);
}

FinishedRecordings& finishedRecordings() {
    static FinishedRecordings hub;
    return hub;
}

}  // namespace kord
