#pragma once
// TACMWriter: writes a RIFF WAVE file from a stream of PCM blocks, converting
// them on the way through the codec manager into the destination format (a
// codec, or PCM at another rate, channel count or sample size). When source
// and destination are the same PCM format the blocks are copied unchanged.
//
// Conversion runs on 100 ms of source audio at a time; the file gets what
// comes out in larger pieces (see RiffWriter's write-behind), and unchanged
// audio that the capture side holds in place without a copy. While a file records,
// its RIFF and data sizes (and the "fact" value of codec files) are brought
// up to date at least once a second, so a process killed at any moment leaves
// a WAV file that readers open with all but the last second.
//
// Threads: a writer belongs to one thread at a time (the channel's storage
// thread while it records, or the compression worker). It takes no locks.
// After StartRecord, Write allocates nothing for PCM destinations.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "platform/bwf.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/folderfd.h"
#include "platform/waveformat.h"
#include "recording/heldaudio.h"
#include "recording/riffwriter.h"

namespace kord {

// Raised by the writers of recordings, with a fixed text; the WAV writer always
// sets ErrorCode to -1.
class EMakerError : public std::runtime_error {
public:
    explicit EMakerError(const std::string& message, int code = -1)
        : std::runtime_error(message), ErrorCode(code) {}
    int ErrorCode;
};

class TACMWriter {
public:
    // Create: copies the source PCM format and the destination format block and
    // decides whether blocks are copied (same tag, channels, bits and rate).
    TACMWriter(const WAVEFORMATEX& fPCM, const fWaveFormat& fmt);
    // Destroying a recording writer releases its file and stream without
    // finishing it: owners call StopRecord first. The header is still as
    // current as its last update.
    ~TACMWriter();
    TACMWriter(const TACMWriter&) = delete;
    TACMWriter& operator=(const TACMWriter&) = delete;

    // Opens the conversion stream, allocates the buffers, creates the file and
    // writes its header. Does nothing while recording. Raises EMakerError; on
    // failure nothing stays open and no header-less file is left behind.
    // With `fd` (a new empty file open for reading and writing, owned by the
    // writer from here on, closed even on failure) the file is written
    // through it, and `fname` only names it: removing it on failure is then
    // left to whoever created it.
    // `dir` (borrowed) is the folder the file was created in: removeFile then
    // acts through it.
    // With `bext`, the file is a Broadcast WAV: that "bext" chunk stands
    // between "fmt " (and "fact") and the audio.
    void StartRecord(const std::string& fname, int fd = -1, int dir = -1, const BextInfo* bext = nullptr);
    // Removes the current (or last) file, also after StopRecord: through its
    // folder and only while its name still leads to it, so that nothing put
    // in its place (or a folder swapped for a link) is deleted instead.
    void removeFile();
    // Buffers and converts `size` bytes of source PCM (whole frames of an
    // unchanged format skip the source buffer, and with `hold` they are not
    // even copied: the file keeps the hold until they are written). Returns
    // the bytes written to the file during this call, counting those still
    // held in its write-behind; when not recording, does nothing and returns
    // the value of the last call. Raises EMakerError.
    int32_t Write(const void* data, uint32_t size, HeldAudio* hold = nullptr);
    // Hands what waits to the kernel, letting go of held audio; the header
    // follows at its next update. False when it could not be written.
    bool flush() { return wfile.flush(); }
    // Converts and writes what still waits in the source buffer, completes the
    // chunk sizes and the "fact" value, releases stream, file and buffers.
    // Does nothing when not recording. Raises EMakerError after releasing
    // everything.
    void StopRecord();

    bool recordnow() const { return recordnow_; }
    bool bypass() const { return bypass_; }
    TDateTime starttime() const { return starttime_; }
    const std::string& myname() const { return myname_; }
    const std::string& temp() const { return temp_; }
    uint32_t SrcBufferSize() const { return SrcBufferSize_; }
    uint32_t DstBufferSize() const { return DstBufferSize_; }
    // Source frames consumed so far in the current (or last) file.
    int64_t ConvertedSamples() const { return ConvertedSamples_; }
    // Bytes of audio the data chunk of the current (or last) file holds; after
    // a failed write, what the file kept.
    int64_t dataBytes() const;
    // Of those, the bytes the kernel already holds (the rest waits in the
    // write-behind).
    int64_t dataBytesInFile() const;
    // The system's error code of the last failed file operation (0: none).
    int fileError() const { return wfile.lastError(); }
    // The file being recorded was deleted (or its folder): it has no name.
    bool fileVanished() const { return recordnow_ && wfile.unlinked(); }

private:
    void OpenWaveFile(const std::string& fname, int fd);
    void ConvertBuffer(bool final);
    void CopyBuffer();
    void WriteToFile(const uint8_t* data, uint32_t size);
    // The "fact" value: samples per channel in the data, at the destination rate.
    uint32_t factValue() const;
    // Writes the current RIFF, data and fact values into the header.
    bool updateHeader();
    // PCM only: sizes the header to the whole frames the kernel holds.
    bool describeInFile();
    // Before the first audio, held at `first`: lays the header out so that
    // the audio can be written directly (a "JUNK" chunk before "data").
    void alignDataTo(const uint8_t* first);
    void release();

    WAVEFORMATEX PCM{};
    fWaveFormat DstFmt{};
    bool destIsPcm_ = false;
    bool bypass_ = false;
    bool recordnow_ = false;
    TDateTime starttime_ = 0;
    std::string myname_;
    std::string temp_;
    int32_t returnsize = 0;
    UniqueFd dir_;       // the file's folder, when its creator gave it
    dev_t fileDev_ = 0;  // the file itself, known after it was opened
    ino_t fileIno_ = 0;

    codecs::HStream stream = nullptr;
    RiffWriter wfile;
    RiffWriter::Chunk RiffChunk, FactChunk, DataChunk;
    uint32_t SrcBufferSize_ = 0;
    uint32_t DstBufferSize_ = 0;
    std::unique_ptr<uint8_t[]> SrcBuffer;
    std::unique_ptr<uint8_t[]> DstBuffer;
    uint32_t SrcBytes = 0;
    int64_t ConvertedSamples_ = 0;
    uint32_t ConvertFlags = 0;
    SysTime lastHeaderUpdate_{};
    std::vector<uint8_t> bext_;  // the "bext" chunk's data of the current file (empty: none)
};

}  // namespace kord
