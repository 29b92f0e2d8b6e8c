#pragma once
// Writes RIFF files chunk by chunk. A chunk is created with a provisional
// size; ascending out of it writes its real size (and the pad byte RIFF wants
// after odd-sized chunks). Sizes of open chunks can also be brought up to
// date without leaving them, so that a file being written is readable at any
// moment up to its last update.
//
// Without write-behind, data go straight to the kernel with write(2). With it
// (a size given to create), writes gather as pieces and reach the kernel
// together in one writev(2) when flushed: many small appends to many files
// cost the kernel several times more than a few large ones. Small writes are
// copied into the write-behind buffer (the header, audio a caller cannot keep
// in place); one of half the buffer or more goes out at once with what waits,
// uncopied; audio the caller can keep in place (writeHeld) is not copied at
// all: the writer keeps the caller's hold on it until it is in the file. The
// owner flushes at least once a second, so a killed process loses at most
// that; the write-behind flushes by itself only when it is full.
// Bringing a size up to date, ascending, flush and close write what waits
// first, so the header never describes bytes the file does not hold.
//
// Audio is only appended, and read again, if ever, long after: a page cache
// of it only pushes out what the machine does use. With openDirect, the
// write-behind writes whole aligned units of the file with O_DIRECT, around
// the cache, wherever the memory they come from is aligned as the file
// system wants (held audio from the capture side's blocks); the first page
// (the header, patched every second), the start of the audio up to the next
// page and the last part-page at the end go through the cache. Only
// flushAligned writes directly, and it leaves that last part-page of held
// audio waiting for the next flush; any other flush (a header update, a
// close) goes through the cache.
//
// Either way a file ends on a whole write: when the disk fills, the part of a
// write that did get out is cut off again, and the write (or the flush that
// failed) says so. Bytes accepted into the write-behind and lost that way are
// reported by that later call, not by the write that took them.
//
// Threads: one thread at a time per object.
#include <sys/stat.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "recording/heldaudio.h"

namespace kord {

class RiffWriter {
public:
    struct Chunk {
        int64_t start = -1;  // offset of the chunk's size field
    };

    RiffWriter() = default;
    RiffWriter(const RiffWriter&) = delete;
    RiffWriter& operator=(const RiffWriter&) = delete;
    ~RiffWriter();

    // Creates (or truncates) the file for reading and writing; a link at the
    // path is not followed. writeBehind is
    // the size of the write-behind buffer, allocated here; 0 writes through.
    bool create(const std::string& path, size_t writeBehind = 0);
    // As create, writing through `fd` (an empty file open for reading and
    // writing, which the writer now owns): the file its creator made, never
    // one reopened by name.
    bool adopt(int fd, size_t writeBehind = 0);
    bool isOpen() const { return fd_ >= 0; }
    // "RIFF", size, form type; the chunk stays open.
    bool createRiff(Chunk& chunk, const char form[4]);
    // Chunk id and a zero size; its data follow.
    bool createChunk(Chunk& chunk, const char id[4]);
    // Appends at the end of the file: all bytes or none.
    bool write(const void* data, size_t size);
    // As write, without copying: `data` stays where it is (`hold` kept) until
    // it is in the file or the write failed. Without write-behind: as write.
    bool writeHeld(const void* data, size_t size, HeldAudio* hold);
    // Hands what waits in the write-behind to the kernel.
    bool flush();
    // As flush, but with direct writes where it can, leaving held audio at
    // the end that does not fill a page waiting (less than a page).
    bool flushAligned();
    // With write-behind: writes whole aligned units of held audio with
    // O_DIRECT from here on, where the file system takes it. False when it
    // does not (the writer goes on through the page cache).
    bool openDirect();
    // The memory alignment direct writes need (0: none are made): held audio
    // lands on an aligned unit of the file when its offset in the file and
    // its address agree modulo this.
    size_t directAlign() const { return direct_ >= 0 ? memAlign_ : 0; }
    // Writes what waits, then makes `offset` (at most the end) the end: what
    // follows is written over the bytes there. Lays out a header anew
    // before any data follows it.
    bool rewindTo(int64_t offset);
    // Writes the chunk's size and pads odd-sized data with a zero byte.
    bool ascend(Chunk& chunk);
    // Writes the chunk's size so far (no padding); the chunk stays open.
    bool updateSize(const Chunk& chunk);
    // Overwrites four bytes anywhere before the end.
    bool patch32(int64_t offset, uint32_t value);
    // Offset of the next byte to be written.
    int64_t position() const { return end_; }
    // End of what the kernel holds: what a header may describe without a flush.
    int64_t wholeInFile() const { return flushed_; }
    bool close();
    // The system's error code of the last failed write, flush or create (0: none).
    int lastError() const { return error_; }
    // The open file no longer has a name: it (or its folder) was deleted while
    // open. What is written to it is then lost at close.
    bool unlinked() const;
    // fstat of the open file; false when none is open.
    bool stat(struct stat& st) const;

private:
    bool writeThrough(const uint8_t* data, size_t size);
    // Adds a piece to what waits; false when none can be added without a flush.
    bool addPiece(const uint8_t* data, size_t size, HeldAudio* hold);
    void letGoOfPieces();
    // Writes what waits up to file offset `to`; `direct`: what it can with
    // O_DIRECT (a direct write waits for the disk: the last one of a file,
    // at its close, goes through the page cache, so that a stop never waits
    // for hundreds of them).
    bool flushUpTo(int64_t to, bool direct);
    // The waiting bytes of file offsets [from, to) as parts; `aligned`: each
    // part as a direct write needs it.
    size_t partsOf(int64_t from, int64_t to, struct iovec* parts, bool& aligned) const;
    // All of `parts` to `fd` at `at`; `done` grows by the bytes written.
    bool writeOut(int fd, const struct iovec* parts, int count, int64_t at, size_t& done);
    // Lets go of the pieces the last flush wrote.
    void dropWritten();

    struct Piece {
        const uint8_t* data;
        size_t size;
        HeldAudio* hold;  // null: in the buffer
    };
    static constexpr size_t kMaxPieces = 64;

    int fd_ = -1;
    int64_t end_ = 0;      // offset of the next byte to be written
    int64_t flushed_ = 0;  // offset of the first byte still waiting
    size_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;  // bytes of the buffer taken by waiting pieces
    Piece pieces_[kMaxPieces] = {};
    size_t pieceCount_ = 0;
    // Where the writes that wait end, oldest first: a failed flush cuts the
    // file back to the last of them that reached the kernel.
    static constexpr size_t kMaxHeldWrites = 256;
    int64_t writeEnds_[kMaxHeldWrites] = {};
    size_t heldWrites_ = 0;
    int direct_ = -1;  // the same file opened with O_DIRECT
    size_t memAlign_ = 0, offAlign_ = 0;
    int error_ = 0;
};

}  // namespace kord
