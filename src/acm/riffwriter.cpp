#include "acm/riffwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kord {

namespace {

// RIFF sizes are 32-bit: refuse to grow a file past what they can describe.
constexpr int64_t kMaxRiffFile = 0xFFFFFFFFll;
constexpr int64_t kPageBytes = 4096;

bool pwriteAll(int fd, const void* data, size_t size, int64_t offset) {
    auto p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

void le32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

RiffWriter::~RiffWriter() { close(); }

bool RiffWriter::create(const std::string& path, size_t writeBehind) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int err = errno;
    const bool ok = adopt(fd, writeBehind);
    if (fd < 0) error_ = err;
    return ok;
}

bool RiffWriter::adopt(int fd, size_t writeBehind) {
    close();
    if (writeBehind != capacity_ || !buffer_) {
        buffer_.reset(writeBehind > 0 ? new uint8_t[writeBehind] : nullptr);
        capacity_ = writeBehind;
    }
    fd_ = fd;
    error_ = fd_ < 0 ? EBADF : 0;
    end_ = flushed_ = lastWholeWrite_ = 0;
    heldWrites_ = 0;
    return fd_ >= 0;
}

bool RiffWriter::createRiff(Chunk& chunk, const char form[4]) {
    uint8_t head[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    std::memcpy(head + 8, form, 4);
    chunk.start = end_ + 4;
    return write(head, sizeof head);
}

bool RiffWriter::createChunk(Chunk& chunk, const char id[4]) {
    uint8_t head[8] = {};
    std::memcpy(head, id, 4);
    chunk.start = end_ + 4;
    return write(head, sizeof head);
}

bool RiffWriter::write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    if (end_ + static_cast<int64_t>(size) > kMaxRiffFile) return false;
    auto p = static_cast<const uint8_t*>(data);
    if (capacity_ == 0) return writeThrough(p, size);
    if (heldWrites_ == kMaxHeldWrites && !flush()) return false;
    if (size >= capacity_ / 2) {
        // A piece this large is already what the write-behind would gather:
        // it goes to the kernel in the same call as what waits, without being
        // copied first, up to the last page boundary it reaches; the rest
        // (less than a page) waits for the next piece. The file then grows in
        // whole pages, which the page cache takes in a few large folios
        // rather than page by page: appending a third of a second to each of
        // 256 files costs the kernel about a tenth less than at the offsets a
        // 44-byte header would leave. Waiting is not worth more than a page:
        // the bytes that wait are copied.
        const auto unit = std::clamp<int64_t>(static_cast<int64_t>(capacity_ / 2), 1, kPageBytes);
        const auto out = static_cast<size_t>((end_ + static_cast<int64_t>(size)) / unit * unit - end_);
        writeEnds_[heldWrites_++] = end_ + static_cast<int64_t>(size);
        end_ += static_cast<int64_t>(out);
        if (!flushWith(p, out)) return false;
        std::memcpy(buffer_.get(), p + out, size - out);
        end_ += static_cast<int64_t>(size - out);
        return true;
    }
    const auto cap = static_cast<int64_t>(capacity_);
    while (size > 0) {
        const int64_t boundary = (end_ / cap + 1) * cap;
        const size_t n = std::min(size, static_cast<size_t>(boundary - end_));
        std::memcpy(buffer_.get() + (end_ - flushed_), p, n);
        end_ += static_cast<int64_t>(n);
        p += n;
        size -= n;
        if (size == 0) writeEnds_[heldWrites_++] = end_;
        if (end_ == boundary && !flush()) return false;
    }
    return true;
}

bool RiffWriter::writeThrough(const uint8_t* p, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            // Cut off the part that did get written, so the file ends on the
            // last whole write.
            if (done > 0) {
                if (::ftruncate(fd_, end_) == 0)
                    ::lseek(fd_, end_, SEEK_SET);
                else
                    end_ += static_cast<int64_t>(done);
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    end_ += static_cast<int64_t>(size);
    return true;
}

bool RiffWriter::flush() {
    if (fd_ < 0) return false;
    if (capacity_ == 0 || end_ == flushed_) return true;
    return flushWith(nullptr, 0);
}

bool RiffWriter::flushWith(const uint8_t* more, size_t moreSize) {
    const size_t total = static_cast<size_t>(end_ - flushed_);
    const size_t held = total - moreSize;
    size_t done = 0;
    while (done < total) {
        iovec parts[2];
        int count = 0;
        if (done < held) parts[count++] = {buffer_.get() + done, held - done};
        const size_t fromMore = done < held ? 0 : done - held;
        if (moreSize > fromMore)
            parts[count++] = {const_cast<uint8_t*>(more) + fromMore, moreSize - fromMore};
        ssize_t n = ::writev(fd_, parts, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    const int64_t reached = flushed_ + static_cast<int64_t>(done);
    size_t whole = 0;
    while (whole < heldWrites_ && writeEnds_[whole] <= reached) lastWholeWrite_ = writeEnds_[whole++];
    std::memmove(writeEnds_, writeEnds_ + whole, (heldWrites_ - whole) * sizeof writeEnds_[0]);
    heldWrites_ -= whole;
    if (done == total) {
        flushed_ = end_;
        return true;
    }
    // What was held and did not get out is lost: the file ends on the last
    // write that reached the kernel whole.
    if (reached > lastWholeWrite_) {
        if (::ftruncate(fd_, lastWholeWrite_) == 0)
            ::lseek(fd_, lastWholeWrite_, SEEK_SET);
        else
            lastWholeWrite_ = reached;
    }
    end_ = flushed_ = lastWholeWrite_;
    heldWrites_ = 0;
    return false;
}

bool RiffWriter::updateSize(const Chunk& chunk) {
    if (chunk.start < 0) return false;
    const bool flushed = flush();
    return patch32(chunk.start, static_cast<uint32_t>(end_ - chunk.start - 4)) && flushed;
}

bool RiffWriter::ascend(Chunk& chunk) {
    if (chunk.start < 0) return false;
    // The size counts the data only, not the pad byte that follows odd data.
    int64_t dataEnd = end_;
    bool padded = true;
    if ((dataEnd - chunk.start - 4) % 2 != 0) {
        const uint8_t pad = 0;
        padded = write(&pad, 1);
    }
    const bool flushed = flush();
    // Without its pad byte or its last data (a full disk) the chunk still
    // gets its true size.
    dataEnd = std::min(dataEnd, end_);
    return patch32(chunk.start, static_cast<uint32_t>(dataEnd - chunk.start - 4)) && padded && flushed;
}

bool RiffWriter::patch32(int64_t offset, uint32_t value) {
    if (fd_ < 0 || offset < 0 || offset + 4 > end_) return false;
    uint8_t b[4];
    le32(b, value);
    // Bytes before the write-behind are in the file; the rest still waits.
    const int64_t fileEnd = capacity_ == 0 ? end_ : flushed_;
    const auto inFile = static_cast<size_t>(std::clamp<int64_t>(fileEnd - offset, 0, 4));
    if (inFile < 4) std::memcpy(buffer_.get() + (offset + inFile - flushed_), b + inFile, 4 - inFile);
    return inFile == 0 || pwriteAll(fd_, b, inFile, offset);
}

bool RiffWriter::unlinked() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool RiffWriter::stat(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0; }

bool RiffWriter::close() {
    if (fd_ < 0) return true;
    const bool flushed = flush();
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 && flushed;
}

}  // namespace kord
