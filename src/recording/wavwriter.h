#pragma once
// The recording file writer of one channel: turns its stream of blocks into a
// series of 16-bit PCM WAV files named by the user's mask, split at a fixed
// length (optionally aligned to the clock, optionally overlapping the next file
// by a few seconds), each with its descriptor. Descriptors are never written
// here: they are posted to the main thread, which writes them in posting order.
//
// Threads: used by its channel only, on the storage thread while blocks are
// delivered and on the main thread when the channel is armed, disarmed or
// freed; the device's channel-list lock keeps these apart.
#include <limits>
#include <memory>
#include <string>

#include "platform/datetime.h"
#include "platform/waveformat.h"
#include "recording/korddata.h"

namespace kord {

class TChannel;
class TACMWriter;

// File length and alignment step in minutes, by split interval index 0..7.
int splitLengthMinutes(int splitinterval);
int splitStepMinutes(int splitinterval);

class WAVwriter {
public:
    // `fPCM`: format of the files; `asioPCM`: format the blocks arrive in.
    WAVwriter(TChannel* Owner, const WAVEFORMATEX& fPCM, const WAVEFORMATEX& asioPCM);
    // Finishes the overlapping and the current recording.
    ~WAVwriter();
    WAVwriter(const WAVwriter&) = delete;
    WAVwriter& operator=(const WAVwriter&) = delete;

    // Opens a recording at `stime`; nothing while one is open. Raises
    // std::runtime_error when a folder cannot be made or the path does not fit
    // a descriptor, and the writer's errors when the file cannot be created.
    void StartRecord(const std::string& path, const std::string& name, TDateTime stime);
    // Appends one block and splits when due. Returns BufferSize, or 0 when no
    // file is open.
    int write(const void* P, int BufferSize, int peak);
    void StopRecord();
    void StopRecord2();
    // The recorded WAV already is the final output: no conversion needed.
    bool isfinalformat() const;
    // The last alignment step boundary within the hour at or before `t`.
    static TDateTime alignsplittime(TDateTime t, int splitinterval);

    bool recordnow = false;
    bool overlaynow = false;
    const std::string& currentFile() const { return fname; }

private:
    void finish(std::unique_ptr<TACMWriter>& w, KORDdata& data, int peak, const std::string& kord,
                bool mayDelete, const std::string& audio);

    KORDdata fdata{};
    KORDdata fdata2{};
    std::string fname;
    std::string fname2;
    WAVEFORMATEX tPCM{};
    WAVEFORMATEX PCM{};
    TDateTime starttime = 0;
    TDateTime splittime = 0;
    TDateTime overlaytime = 0;
    // The time of the last split check (NaN: none since the file began). The
    // storage thread holds the time for a batch of blocks, so the check runs
    // once per batch rather than once per block.
    TDateTime splitcheckedat = std::numeric_limits<double>::quiet_NaN();
    std::string myname;
    std::string mypath;
    int fpeak = 0;
    int fpeak2 = 0;
    std::string kordpath;
    std::string kordpath2;
    TChannel* fowner;
    std::unique_ptr<TACMWriter> writer1;
    std::unique_ptr<TACMWriter> writer2;
};

}  // namespace kord
