#pragma once
// The recording file writer of one channel: turns its stream of blocks into a
// series of 16-bit PCM WAV files named by the user's mask, split at a fixed
// length (optionally aligned to the clock, optionally overlapping the next file
// by a few seconds), each with its descriptor. Descriptors are never written
// here: they are posted to the main thread, which writes them in posting order.
//
// Threads: used by its channel only, on the storage thread while blocks are
// delivered and on the main thread when the channel is armed, disarmed or
// freed; the device's channel-list lock keeps these apart. The options come
// from copies (config.h): the format, codec and normalisation a file is
// recorded for are taken when it opens and stay with it; the split length,
// alignment and overlap are taken again whenever the settings changed, so a
// new split length applies to the file being written.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/config.h"
#include "platform/datetime.h"
#include "platform/waveformat.h"
#include "recording/finished.h"
#include "recording/heldaudio.h"
#include "recording/korddata.h"
#include "recording/streamclock.h"

namespace kord {

class TACMWriter;

// A recording that could not be opened. what() is the whole text, with the
// file's name; reason() says why without that timestamped name, so a channel
// that keeps failing for one cause says it once ("not recording: <reason>").
class RecordingRefused : public std::runtime_error {
public:
    RecordingRefused(const std::string& what, std::string reason)
        : std::runtime_error(what), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// File length and alignment step in minutes, by split interval index 0..7.
int splitLengthMinutes(int splitinterval);
int splitStepMinutes(int splitinterval);

class WAVwriter {
public:
    // `shortRule`: the minimum length of the recordings, asked for when a
    // file ends (not at an overlap's end), since the channel's settings may
    // change while it records; empty: every recording is kept. `fPCM`: format
    // of the files; `asioPCM`: format the blocks arrive in.
    WAVwriter(std::function<ShortRecordingRule()> shortRule, const WAVEFORMATEX& fPCM,
              const WAVEFORMATEX& asioPCM);
    // Finishes the overlapping and the current recording.
    ~WAVwriter();
    WAVwriter(const WAVwriter&) = delete;
    WAVwriter& operator=(const WAVwriter&) = delete;

    // Opens a recording at `stime`; nothing while one is open. Raises
    // RecordingRefused when a folder cannot be made, the path does not fit a
    // descriptor or the file cannot be created.
    void StartRecord(const std::string& path, const std::string& name, TDateTime stime);
    // Appends one block and splits when due: a file of unaligned splits holds
    // exactly its length in frames, an aligned split falls on the clock's
    // step boundary; a block that straddles a split is cut there. Returns
    // BufferSize, or 0 when no file is open.
    //
    // A file that can no longer be written (full disk, read-only, folder
    // gone) is finished with the audio it holds, and the recording goes on
    // in a new file as soon as writing works again; one log line says when
    // writing stopped and one when it resumed, with the seconds lost. A file
    // deleted while it records is noticed within a second, its descriptor
    // withdrawn, and the recording goes on in a new file at once.
    int write(const void* P, int BufferSize, int peak);
    // Appends a run of consecutive blocks of `blockBytes` each, `peaks[i]`
    // the peak of block i, as one write: each file the run reaches takes the
    // peaks of the blocks it got audio of, as if they came one by one. With
    // `hold`, the run stays where it is until the files have written it
    // (at the latest a second later, or at letGo()).
    int write(const void* P, int BufferSize, const int* peaks, int blockBytes, HeldAudio* hold = nullptr);
    // Writes what the files hold of audio kept in place, so that its blocks
    // can go: before the capture side frees them. Failures come back at the
    // next write or at the stop.
    void letGo();
    // Audio of `BufferSize` bytes went by without being written (a
    // voice-activated channel between recordings): the next block written
    // in the same held time follows it.
    void passed(int BufferSize);
    // Audio that came just before the next block (what a voice-activated
    // channel kept while it waited, written first into the file its rising
    // level opened): its frames end where that block begins, so the time the
    // next block gets does not move. Returns BufferSize, or 0 when no file
    // is open.
    int writeBefore(const void* P, int BufferSize, int peak);
    // Where the next frame handed over (to write or passed) lies in its
    // card's stream (see streamclock.h). Told before each run by the
    // channel; a writer never told counts frames on from the wall-clock time
    // of the first block it saw, and starts anew when the blocks' times
    // stray more than a second from the count (audio stopped coming).
    // With the Bwf setting, each file states its first frame's position in
    // a "bext" chunk: consecutive files of a stream line up to the frame.
    void expectFrame(const StreamPosition& p);
    // A voice-activated file about to start with the audio kept from before
    // its level rose (writeBefore): the next frame handed over lies that
    // many frames earlier.
    void rewindClock(int64_t frames);
    void StopRecord();
    void StopRecord2();
    // The folder of the files opened from now on (at the next split, or when
    // writing resumes); the open file stays where it is.
    void setFolder(const std::string& folder) { mypath = folder; }
    // The recorded WAV already is the final output for the current options:
    // no conversion needed.
    bool isfinalformat() const;
    // The last alignment step boundary within the hour at or before `t`.
    static TDateTime alignsplittime(TDateTime t, int splitinterval);

    // A file is open, or the recording waits for writing to work again.
    bool recordnow = false;
    bool overlaynow = false;
    const std::string& currentFile() const { return fname; }
    // Capture frames written to the current file.
    int64_t framesInFile() const { return writer1 ? framesInFile_ : 0; }
    // No file can be written at the moment; blocks are counted as lost.
    bool inOutage() const { return recordnow && !writer1; }
    // Why, during an outage (as logged when writing stopped).
    const std::string& outageReason() const { return outageReason_; }

private:
    // Frames of the block at `offset` (of `n` left) before the next split
    // falls due, or -1 when it does not fall within them. `t` is the time of
    // the block's first frame.
    int64_t framesBeforeSplit(TDateTime t, int64_t offset, int64_t n) const;
    // Writes `n` whole frames (and `extra` trailing bytes) to the open files;
    // `at` is the time of the first of them. False when the current file
    // failed (the recording is then in an outage).
    bool writeFrames(const uint8_t* p, int64_t n, uint32_t extra, int peak, TDateTime at, HeldAudio* hold);
    // write() with the time of the first frame given.
    int writeAt(const void* P, int BufferSize, const int* peaks, int blockBytes, HeldAudio* hold,
                TDateTime t);
    // The time the next block handed over gets, without handing one over.
    TDateTime nextBlockTime() const;
    // The time of a block of `frames` that follows what was handed over at
    // the same held time.
    TDateTime blockTime(int64_t frames);
    void split(TDateTime at);
    void stopCurrent(TDateTime at);
    void stopOverlap(TDateTime at);
    // Closes the file of `w` and posts how its recording ended, once.
    void finish(std::unique_ptr<TACMWriter>& w, KORDdata& data, int peak, const std::string& kord,
                bool mayDelete, const std::string& audio, bool normalize);
    // Takes the split options again when the settings changed since the last copy.
    void refreshSplitOptions();
    // No file could be opened at `at`: wait for writing to work again.
    void stopWriting(TDateTime at, const std::exception& e);
    // The current file failed: finish it with what it holds and wait.
    void beginOutage(TDateTime at, const std::string& reason);
    // In an outage: tries a new file once a second. True when one is open.
    bool tryResume(TDateTime t);
    // A file opened after an outage holds audio on disk: writing works again.
    void confirmResume();
    void abandonCurrent();
    // Once a second: the current file still has a name.
    void checkVanished(TDateTime t);
    TDateTime audioEnd(const TACMWriter& w, const KORDdata& data) const;
    // The stream position of a run of `frames` starting at time `t`; the
    // clock then stands at the run's first frame.
    int64_t runPosition(TDateTime t);
    // An own clock (never told by the card) starts anew at `t` when it has
    // none yet or strayed from it.
    void syncOwnClock(TDateTime t);

    KORDdata fdata{};
    KORDdata fdata2{};
    std::string fname;
    std::string fname2;
    WAVEFORMATEX tPCM{};
    WAVEFORMATEX PCM{};
    TDateTime starttime = 0;
    TDateTime splittime = 0;
    TDateTime overlaytime = 0;
    std::string myname;
    std::string mypath;
    int fpeak = 0;
    int fpeak2 = 0;
    std::string kordpath;
    std::string kordpath2;
    std::function<ShortRecordingRule()> shortRule_;
    std::unique_ptr<TACMWriter> writer1;
    std::unique_ptr<TACMWriter> writer2;
    int64_t framesInFile_ = 0;  // capture frames handed to writer1
    // Of them, frames from before the level rose (writeBefore): they do not
    // count towards the minimum length of a voice-activated recording.
    int64_t leadFrames_ = 0;
    bool leadWriting_ = false;  // writeBefore is writing
    // Normalisation of the current and the overlapping file, as they opened.
    bool fnormalize_ = false;
    bool fnormalize2_ = false;
    // The split options and the settings generation they were copied at.
    int32_t splitinterval_ = 4;
    bool timealign_ = false;
    int32_t overlap_ = 0;
    uint64_t optsGen_ = ~uint64_t{0};
    int64_t overlapFramesLeft_ = 0;  // capture frames writer2 still takes

    struct Outage {
        TDateTime from = 0;     // end of the audio the last file kept
        TDateTime lastTry = 0;  // last attempt at a new file
        bool resuming = false;  // a new file is open but holds nothing on disk yet
    } outage_;
    std::string outageReason_;
    TDateTime lastNameCheck_ = 0;
    // The stream position of the next frame not yet handed to the files.
    StreamPosition clock_{};
    bool told_ = false;        // clock_ was told for the coming run
    bool cardClock_ = false;   // clock_ comes from the card: never re-anchored here
    bool fbwf_ = false;        // the current file is a Broadcast WAV
    TDateTime heldAt_ = 0;    // time of the last block handed over
    int64_t heldFrames_ = 0;  // frames handed over at that same time
};

}  // namespace kord
