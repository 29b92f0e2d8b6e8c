#pragma once
// The end of a recording, said once. Whoever finishes a recording file (the
// writer at a stop or split, the start-up finishing of a killed run's files)
// asks finishedRecording() what became of it and posts the answer; the main
// thread stores the descriptor and then hands the event to every subscriber
// (the compression queue, the cleanup, the engine's watch). So "final" or
// "waits for conversion" is decided in one place, and everything that cares
// about a finished recording hears of it from one place, exactly once.
//
// Threads: finishedRecording and postFinished on any thread; the hub
// (finishedRecordings()) on the main thread only.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "recording/korddata.h"

namespace kord {

enum class FinishOutcome : int32_t {
    Final = 0,            // the file is the output: status 3, nothing to convert
    NeedsConversion = 1,  // status 2: the compression queue takes it
    TooShort = 2,         // a voice-activated recording under the channel's minimum: deleted
    Withdrawn = 3,        // its file vanished while it recorded: the descriptor goes
};

struct RecordingFinished {
    std::string descriptor;  // path of the ".kord" file
    KORDdata data{};         // the descriptor as finished
    FinishOutcome outcome = FinishOutcome::Final;
};

// A channel's minimum length for its voice-activated recordings: one whose
// audio, less the hold time at its end and the pre-roll at its start, lasts
// `minSeconds` or less is deleted. 0 keeps every recording (manual channels,
// or no minimum).
struct ShortRecordingRule {
    int32_t minSeconds = 0;
    int32_t holdSeconds = 0;
    // The file's audio from before the level rose (its writer knows it).
    int64_t leadMs = 0;
    // Counted in milliseconds: whole seconds would cut 1.9 s of sound to 1.
    bool tooShort(int64_t audioMs) const {
        return minSeconds > 0 && audioMs - int64_t{holdSeconds} * 1000 - leadMs <= int64_t{minSeconds} * 1000;
    }
};

// What the finished file holds.
struct FinishedAudio {
    int64_t ms = 0;     // length of its audio
    bool empty = true;  // not one whole frame
    int rate = 0;       // of its 16-bit PCM
    int channels = 0;
    bool vanished = false;  // deleted (or its folder) while it recorded
};

// The recording as recorded (16-bit PCM at `rate`, `channels`) already is the
// output `d` asks for: nothing to convert.
bool isFinalFormat(const KORDdata& d, int rate, int channels, bool normalize);

// The one decision. `d` is the descriptor as it was while recording; the
// result carries it with the stop time and status the file's audio gives it
// (the peak is the caller's). A file without one frame is final as it is: an
// encoder would write only its own framing, which players refuse.
RecordingFinished finishedRecording(const std::string& descriptor, KORDdata d, const FinishedAudio& audio,
                                    bool normalize, const ShortRecordingRule& rule = {});

// Any thread: hands the event to the main thread, after every post made
// before it. Throws std::runtime_error when the post fails.
void postFinished(const RecordingFinished& e);

// Main thread: who hears of finished recordings, in the order they subscribed.
class FinishedRecordings {
public:
    using Subscriber = std::function<void(const RecordingFinished&)>;
    // Adds a subscriber under `name`, replaces the one of that name, or with
    // an empty function removes it.
    void subscribe(const std::string& name, Subscriber s);
    // Every subscriber hears of `e` once, even when one of them raises; the
    // first error is raised afterwards.
    void publish(const RecordingFinished& e);

private:
    std::vector<std::pair<std::string, Subscriber>> subscribers_;
};

FinishedRecordings& finishedRecordings();

}  // namespace kord
