#include "recording/riffwriter.h"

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
    end_ = flushed_ = dropped_ = 0;
    used_ = 0;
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
    if (size > capacity_ - used_ || heldWrites_ == kMaxHeldWrites) {
        if (!flush()) return false;
        if (size > capacity_) {
            // Larger than the buffer: out at once, without a copy.
            writeEnds_[heldWrites_++] = end_ + static_cast<int64_t>(size);
            if (!addPiece(p, size, nullptr)) return false;
            return flush();
        }
    }
    uint8_t* to = buffer_.get() + used_;
    std::memcpy(to, p, size);
    if (pieceCount_ > 0 && !pieces_[pieceCount_ - 1].hold &&
        pieces_[pieceCount_ - 1].data + pieces_[pieceCount_ - 1].size == to) {
        pieces_[pieceCount_ - 1].size += size;  // follows the buffer's last piece
        end_ += static_cast<int64_t>(size);
    } else if (!addPiece(to, size, nullptr)) {
        if (!flush()) return false;
        return write(data, size);
    }
    used_ += size;
    writeEnds_[heldWrites_++] = end_;
    return true;
}

bool RiffWriter::writeHeld(const void* data, size_t size, HeldAudio* hold) {
    if (capacity_ == 0 || !hold) return write(data, size);
    if (fd_ < 0) return false;
    if (end_ + static_cast<int64_t>(size) > kMaxRiffFile) return false;
    if ((pieceCount_ == kMaxPieces || heldWrites_ == kMaxHeldWrites) && !flush()) return false;
    hold->keep();
    addPiece(static_cast<const uint8_t*>(data), size, hold);
    writeEnds_[heldWrites_++] = end_;
    return true;
}

bool RiffWriter::addPiece(const uint8_t* data, size_t size, HeldAudio* hold) {
    if (pieceCount_ == kMaxPieces) return false;
    pieces_[pieceCount_++] = {data, size, hold};
    end_ += static_cast<int64_t>(size);
    return true;
}

void RiffWriter::letGoOfPieces() {
    for (size_t i = 0; i < pieceCount_; ++i)
        if (pieces_[i].hold) pieces_[i].hold->letGo();
    pieceCount_ = 0;
    used_ = 0;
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
            flushed_ = end_;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    end_ += static_cast<int64_t>(size);
    flushed_ = end_;
    return true;
}

bool RiffWriter::flush() {
    if (fd_ < 0) return false;
    if (pieceCount_ == 0) return true;
    iovec parts[kMaxPieces];
    for (size_t i = 0; i < pieceCount_; ++i) parts[i] = {const_cast<uint8_t*>(pieces_[i].data), pieces_[i].size};
    const auto total = static_cast<size_t>(end_ - flushed_);
    size_t done = 0;
    iovec* next = parts;
    int left = static_cast<int>(pieceCount_);
    while (done < total) {
        ssize_t n = ::writev(fd_, next, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
        // Past the parts that went out whole, into the one that did not.
        auto k = static_cast<size_t>(n);
        for (; left > 0 && k >= next->iov_len; ++next, --left) k -= next->iov_len;
        if (left > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + k;
            next->iov_len -= k;
        }
    }
    letGoOfPieces();
    const int64_t from = flushed_;
    if (done == total) {
        flushed_ = end_;
        heldWrites_ = 0;
        leaveCache(from);
        return true;
    }
    // What waited and did not get out is lost: the file ends on the last
    // write that reached the kernel whole.
    const int64_t reached = from + static_cast<int64_t>(done);
    int64_t whole = from;
    for (size_t i = 0; i < heldWrites_ && writeEnds_[i] <= reached; ++i) whole = writeEnds_[i];
    if (reached > whole) {
        if (::ftruncate(fd_, whole) == 0)
            ::lseek(fd_, whole, SEEK_SET);
        else
            whole = reached;
    }
    end_ = flushed_ = whole;
    heldWrites_ = 0;
    return false;
}

void RiffWriter::leaveCache(int64_t from) {
    // Asking for the write-back now spreads it over the second that follows
    // instead of leaving it to the kernel's flusher in bursts; a second
    // later those pages are clean and can go. Where the file system cannot
    // do either, the pages stay as any other file's would.
    ::sync_file_range(fd_, from, end_ - from, SYNC_FILE_RANGE_WRITE);
    const int64_t keep = std::max<int64_t>(dropped_, kPageBytes);
    if (from > keep) {
        ::posix_fadvise(fd_, keep, from - keep, POSIX_FADV_DONTNEED);
        dropped_ = from / kPageBytes * kPageBytes;
    }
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
    // Sizes are patched in the file only: what waits goes out first.
    if (offset + 4 > flushed_ && !flush()) return false;
    if (offset + 4 > end_) return false;
    uint8_t b[4];
    le32(b, value);
    return pwriteAll(fd_, b, 4, offset);
}

bool RiffWriter::unlinked() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool RiffWriter::stat(struct stat& st) const { return fd_ >= 0 && ::fstat(fd_, &st) == 0; }

bool RiffWriter::close() {
    if (fd_ < 0) {
        letGoOfPieces();
        return true;
    }
    const bool flushed = flush();
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 && flushed;
}

}  // namespace kord
