#pragma once
// Writes RIFF files chunk by chunk. A chunk is created with a provisional
// size; ascending out of it writes its real size (and the pad byte RIFF wants
// after odd-sized chunks). Sizes of open chunks can also be brought up to
// date without leaving them, so that a file being written is readable at any
// moment up to its last update.
//
// Without write-behind, data go straight to the kernel with write(2). With it
// (a size given to create), small writes collect in memory and reach the
// kernel in pieces that end on multiples of that size in the file: many small
// appends to many files cost the kernel several times more than a few large
// ones. A write of at least half that size goes out at once, in the same call
// as what waits, up to the last page boundary it reaches (or multiple of half
// the size, when that is less); the rest waits (copying all of it into the
// buffer first would only cost a copy).
// Bringing a size up to date, ascending, flush and close write what waits
// first, so the header never describes bytes the file does not hold; a crash
// of the process loses only what arrived after the last of those, and at most
// the part of the last large write that waits.
//
// Either way a file ends on a whole write: when the disk fills, the part of a
// write that did get out is cut off again, and the write (or the flush that
// failed) says so. Bytes accepted into the write-behind and lost that way are
// reported by that later call, not by the write that took them.
//
// Threads: one thread at a time per object.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
    // Hands what waits in the write-behind to the kernel.
    bool flush();
    // Writes the chunk's size and pads odd-sized data with a zero byte.
    bool ascend(Chunk& chunk);
    // Writes the chunk's size so far (no padding); the chunk stays open.
    bool updateSize(const Chunk& chunk);
    // Overwrites four bytes anywhere before the end.
    bool patch32(int64_t offset, uint32_t value);
    // Offset of the next byte to be written.
    int64_t position() const { return end_; }
    // End of the last write the kernel holds whole: what a header may describe
    // without a flush (the write-behind hands out pieces that can end inside
    // a write).
    int64_t wholeInFile() const { return capacity_ == 0 ? end_ : lastWholeWrite_; }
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
    // Hands what waits, followed by the last moreSize bytes before end_ taken
    // from more, to the kernel in one call; on failure cuts the file back to
    // the last whole write.
    bool flushWith(const uint8_t* more, size_t moreSize);

    int fd_ = -1;
    int64_t end_ = 0;      // offset of the next byte to be written
    int64_t flushed_ = 0;  // offset of the first byte still in the buffer
    size_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    // Where the writes held in the buffer end, oldest first: a failed flush
    // cuts the file back to the last of them that reached the kernel.
    static constexpr size_t kMaxHeldWrites = 256;
    int64_t writeEnds_[kMaxHeldWrites] = {};
    size_t heldWrites_ = 0;
    int64_t lastWholeWrite_ = 0;  // end of the last write the kernel has whole
    int error_ = 0;
};

}  // namespace kord
