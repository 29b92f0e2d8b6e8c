#pragma once
// One recorded input: a mono input of a card or a stereo pair. Block by block
// it decides whether audio goes to its recording file writer: always while
// armed in manual mode; in voice-activation mode from the block whose peak
// rises above the threshold until the level stayed at or below it for the hold
// time.
//
// Threads: `process` runs on the capture device's storage thread under the
// device's channel-list lock; `startrecording`, `stoprecording`, `connect` and
// `disconnect` run on the main thread and take the same lock, so the writer is
// only ever used by one thread at a time. The settings a dialog changes while
// the channel runs (`chname`, `mypath`, `voxmode`, `deltime`, vox level,
// time and pre-roll, input) are changed while the channel is disconnected, or
// under that lock; so is `int_id` when an earlier channel is removed (see Engine).
// `drawlevel`, `drawleft`, `drawright` and `threshold` are read by the display
// without a lock.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/waveformat.h"
#include "recording/finished.h"
#include "recording/heldaudio.h"
#include "recording/preroll.h"

namespace kord {

class TCaptureDevice;
class WAVwriter;

// kStatusWaiting: the channel has no card to record from (see waitingFor).
// kStatusNotRecording: armed, but no file can be written; the message's text
// says why.
enum ChannelStatus : int32_t {
    kStatusIdle = 0,
    kStatusRecordingFile = 1,
    kStatusListening = 2,
    kStatusWaiting = 3,
    kStatusNotRecording = 4
};

class TChannel {
public:
    // Name, capture device, input number (mono input or stereo pair), stereo.
    // Builds the writer; does not connect.
    TChannel(const std::string& cn, TCaptureDevice* src, int ch, bool mstereo);
    // Frees the writer, which finishes any open recording. Disconnect first.
    virtual ~TChannel();
    TChannel(const TChannel&) = delete;
    TChannel& operator=(const TChannel&) = delete;

    // Joins the device's channel list; a writer built for another format than
    // the device's now is rebuilt first.
    void connect(TCaptureDevice* cap);
    void disconnect();
    void setvoxlevel(int level);
    void setvoxtimer(int tm) { voxtimer = tm; }
    // Seconds (0..kMaxPreRollSeconds) of what a voice-activated channel hears
    // while it waits that go at the start of the file its rising level opens,
    // which then starts that much earlier. The memory for them (seconds x
    // rate x frame size) is taken here and when the format changes, never
    // while blocks are delivered; none for 0 or a manual channel. Set
    // `voxmode` first. Takes the owner's channel-list lock.
    void setpreroll(int seconds);
    int preroll() const { return prerollSeconds_; }
    // Bytes the pre-roll holds now (tests, memory figures).
    size_t prerollBytes() const { return preroll_.size(); }
    // The minimum length its recordings must have, as `voxmode`, `deltime`
    // and `voxtimer` say now. Under the owner's channel-list lock.
    ShortRecordingRule shortRecordingRule() const;
    void setinput(int ch, bool mstereo);
    // Rebuilds the writer for the sample rate of `fmt` (finishing any open file).
    void setformat(const WAVEFORMATEX& fmt);
    // Arms the channel. One without a card (`owner` null) is only marked
    // armed: it opens no file until the engine attaches it to its card; one
    // whose input is gone opens none until it is back.
    // `deliverFirst` false: the caller already handed the card's channels
    // what was captured and holds the card's channel-list lock, so that
    // several channels armed together start on the same frame.
    void startrecording(bool deliverFirst = true);
    void stoprecording();
    // Its card went away: the open file (if any) is finished as at a stop
    // (the card logs one line for all its channels), and the channel stays armed, so it records into a new
    // file when audio comes again. What it kept while waiting goes too:
    // audio from before the gap never starts a file after it. True when a
    // file was finished.
    bool finishFile();
    // `input` (1-based) of the card called `card` is gone from the card's
    // stream (it came back with fewer inputs), or 0: every input of the
    // channel is there. A channel whose input goes finishes its file and
    // waits, saying so once; when it is back it says so once and records
    // again by itself if it is armed. The card's thread, or the main thread,
    // under the card's channel-list lock.
    void setInputGone(int input, const std::string& card);
    // One captured block: 16-bit PCM in the capture format, `dsize` bytes,
    // peak `dmax` on 0..32767. Errors of the writer propagate to the caller.
    void process(const int16_t* data, int dsize, int dmax);
    // A run of `blocks` consecutive blocks of `blockBytes` each, `peaks[i]`
    // the peak of block i, the first captured at the time now() holds: a
    // manual channel writes it at once, voice activation decides block by
    // block as if they came one by one. With `hold`, the run stays in place
    // until its files have written it (see WAVwriter::write).
    void processRun(const int16_t* data, int blockBytes, int blocks, const int* peaks,
                    HeldAudio* hold = nullptr);
    // Writes out the audio the channel's files hold in place: before the
    // capture side frees its blocks, or when the channel leaves its card.
    // Under the card's channel-list lock.
    void letGoOfAudio();

    // True while the writer has a file open.
    bool fileOpen() const;
    // The file being written, as the status shows it. Main thread; takes the
    // card's channel-list lock for a moment.
    struct FileState {
        bool open = false;    // a recording is on (a file open, or waiting for writing to work)
        bool outage = false;  // no file can be written at the moment
        std::string file;
        int64_t frames = 0;     // in the file, at the card's rate
        WAVEFORMATEX format{};  // of the files (PCM)
    };
    FileState fileState() const;
    // Why the channel writes nothing: its input is gone from its card (armed
    // or not), or, armed, its file cannot be written; "" while it writes, or
    // when it is not armed and its input is there. Said once per cause in
    // the log and on its panel.
    std::string notRecording() const;

    // What the status, the metrics and the alarms read; the storage thread
    // counts, any thread reads. Frames are the card's.
    std::atomic<uint64_t> writtenFrames{0};  // frames handed to an open file
    std::atomic<int64_t> quietFrames{0};     // since a block's peak last reached silenceLevel
    std::atomic<int64_t> clipFrames{0};      // of consecutive blocks holding a full-scale sample
    std::atomic<int32_t> silenceLevel{33};   // on 0..32767 (-60 dBFS)
    std::atomic<bool> clipCheck{true};       // clipping is counted (its alarm is on)
    static constexpr int16_t kFullScale = 32767;
    WAVwriter* writerForTest() { return writer.get(); }

    TDateTime voxstart;
    // voxstart on the monotonic clock, which the hold time is measured by.
    MonoTime voxstartMono;
    // The format of its files (the card's capture format, with the channel's
    // channel count): changed with the writer, under the owner's channel-list
    // lock once the channel is connected; other threads read it through
    // fileState().
    WAVEFORMATEX PCM{};
    TCaptureDevice* owner = nullptr;
    int fvoxlevel = 0;
    std::unique_ptr<WAVwriter> writer;
    std::atomic<int32_t> threshold{0};
    bool recording = false;
    std::string chname;
    // Empty while the channel is attached to its card; else why it is not
    // ("card missing: <name>"), as its panel shows it. Main thread.
    std::string waitingFor;
    std::string mypath;
    int32_t int_id = 0;
    int32_t voxtimer = 1;
    int32_t voxmode = 1;  // 1 manual, anything else voice activation
    int32_t deltime = 0;
    std::atomic<int32_t> drawlevel{0};
    // A stereo channel's last peak of each side (0..32767), for a meter per
    // side; unused for a mono channel.
    std::atomic<int32_t> drawleft{0};
    std::atomic<int32_t> drawright{0};
    int32_t leftright = 0;
    bool stereo = false;
    int source = 0;
    int volume = 0;

private:
    // The peaks of each side of the last interleaved stereo block.
    void storeSidePeaks(const int16_t* block, int blockBytes);
    void voxBlock(const int16_t* data, int dsize, int dmax, TDateTime t, MonoTime m, HeldAudio* hold);
    void postStatus(int code, std::string text = {}) const;
    // Opens a file at `t`; false when it cannot (why is said once per cause).
    // While one cannot be opened, a try is made at most once a second.
    bool openFile(TDateTime t);
    // The writer's state after a write: an outage is not recording.
    void checkWriting(int64_t frames);
    void setNotRecording(const std::string& why, bool log);
    // Counts the quiet and clipping frames of a run.
    void countLevels(const int16_t* data, int blocks, int blockBytes, const int* peaks);
    // "Record started" and the recording status of a manual channel, once its file is open.
    void announceRecording();
    void buildWriter(int rate);
    // (Re)makes the pre-roll for the setting, the mode and the capture
    // format, empty.
    void sizePreroll();
    // The threshold opened at `t` with the block about to be written: opens
    // the file early by what the pre-roll holds and writes that first.
    bool openWithPreroll(TDateTime t);
    std::unique_lock<std::recursive_mutex> lockOwner() const;

    // A manual channel's recording was announced (its file opened since it
    // was armed). Under the owner's channel-list lock.
    bool announced_ = false;
    // Its input came back while it was armed: its status says so once its
    // next file is open. Under the owner's channel-list lock.
    bool statusBehind_ = false;
    // The capture rate the writer was built for.
    int captureRate_ = 0;
    // What a listening voice-activated channel heard lately, up to
    // prerollSeconds_ (under the owner's channel-list lock).
    int prerollSeconds_ = 0;
    PreRoll preroll_;
    // The last failed try to open a file; storage thread (under the lock).
    MonoTime lastOpenTry_{};
    bool openFailed_ = false;
    // Which block of a run of kClipScanEvery is scanned next, and what the
    // last scan saw. Storage thread.
    unsigned clipPhase_ = 0;
    bool clipSeen_ = false;
    mutable std::mutex reasonLock_;
    std::string notRecording_;  // under reasonLock_
    // Under reasonLock_: the input (1-based) missing from the card's stream
    // and that card, 0 while it is there; inputGoneLocked() says it in words.
    int goneInput_ = 0;
    std::string goneCard_;
    std::string inputGoneLocked() const;
};

}  // namespace kord
