#pragma once
// Writes RIFF files chunk by chunk. A chunk is created with a provisional
// size; ascending out of it writes its real size (and the pad byte RIFF wants
// after odd-sized chunks). Sizes of open chunks can also be brought up to
// date without leaving them, so that a file being written is readable at any
// moment up to its last update.
//
// Data go straight to the kernel with write(2): after a call returns, a crash
// of the process loses nothing of it. A write either appends everything or
// leaves the file as it was (a short write, on a full disk, is cut off
// again), so a failure never leaves half a block behind.
//
// Threads: one thread at a time per object.
#include <cstddef>
#include <cstdint>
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

    // Creates (or truncates) the file for reading and writing.
    bool create(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // "RIFF", size, form type; the chunk stays open.
    bool createRiff(Chunk& chunk, const char form[4]);
    // Chunk id and a zero size; its data follow.
    bool createChunk(Chunk& chunk, const char id[4]);
    // Appends at the end of the file: all bytes or none.
    bool write(const void* data, size_t size);
    // Writes the chunk's size and pads odd-sized data with a zero byte.
    bool ascend(Chunk& chunk);
    // Writes the chunk's size so far (no padding); the chunk stays open.
    bool updateSize(const Chunk& chunk);
    // Overwrites four bytes anywhere before the end.
    bool patch32(int64_t offset, uint32_t value);
    // Offset of the next byte to be written.
    int64_t position() const { return end_; }
    bool close();

private:
    int fd_ = -1;
    int64_t end_ = 0;
};

}  // namespace kord
