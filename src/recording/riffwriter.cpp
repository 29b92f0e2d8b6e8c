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
    end_ = flushed_ = 0;
    memAlign_ = offAlign_ = 0;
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
    if (size >= capacity_ / 2) {
        // A piece this large is what the buffer would gather anyway: out at
        // once with what waits, in one call, without a copy.
        if ((pieceCount_ == kMaxPieces || heldWrites_ == kMaxHeldWrites) && !flush()) return false;
        addPiece(p, size, nullptr);
        writeEnds_[heldWrites_++] = end_;
        return flush();
    }
    if (size > capacity_ - used_ || heldWrites_ == kMaxHeldWrites) {
        if (!flush()) return false;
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
        ssize_t n = ::pwrite(fd_, p + done, size - done, end_ + static_cast<int64_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            // Cut off the part that did get written, so the file ends on the
            // last whole write.
            if (done > 0 && ::ftruncate(fd_, end_) != 0) end_ += static_cast<int64_t>(done);
            flushed_ = end_;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    end_ += static_cast<int64_t>(size);
    flushed_ = end_;
    return true;
}

bool RiffWriter::openDirect() {
    if (fd_ < 0 || capacity_ == 0) return false;
    if (direct_ >= 0) return true;
    // The file system says what it needs of O_DIRECT writes; one that says
    // nothing gets the page size, which every one takes.
    struct statx sx {};
    size_t memAlign = kPageBytes, offAlign = kPageBytes;
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN)) {
        if (sx.stx_dio_mem_align == 0 || sx.stx_dio_offset_align == 0) return false;  // none at all
        memAlign = sx.stx_dio_mem_align;
        offAlign = sx.stx_dio_offset_align;
    }
    if (memAlign > kPageBytes || offAlign > kPageBytes) return false;
    // A second open file of the same file (never reopened by a name that
    // might lead elsewhere meanwhile): only it bypasses the page cache.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    direct_ = ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (direct_ < 0) return false;
    memAlign_ = memAlign;
    offAlign_ = offAlign;
    return true;
}

bool RiffWriter::writeOut(int fd, const iovec* parts, int count, int64_t at, size_t& done) {
    iovec v[kMaxPieces + 1];
    std::copy(parts, parts + count, v);
    iovec* next = v;
    int left = count;
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    size_t out = 0;
    while (out < total) {
        ssize_t n = ::pwritev(fd, next, left, at + static_cast<int64_t>(out));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            done += out;
            return false;
        }
        out += static_cast<size_t>(n);
        // Past the parts that went out whole, into the one that did not.
        auto k = static_cast<size_t>(n);
        for (; left > 0 && k >= next->iov_len; ++next, --left) k -= next->iov_len;
        if (left > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + k;
            next->iov_len -= k;
        }
    }
    done += out;
    return true;
}

size_t RiffWriter::partsOf(int64_t from, int64_t to, iovec* parts, bool& aligned) const {
    size_t count = 0;
    int64_t at = flushed_;
    aligned = true;
    for (size_t i = 0; i < pieceCount_ && at < to; ++i) {
        const int64_t end = at + static_cast<int64_t>(pieces_[i].size);
        if (end > from) {
            const int64_t a = std::max(at, from), b = std::min(end, to);
            const uint8_t* p = pieces_[i].data + (a - at);
            const auto n = static_cast<size_t>(b - a);
            if (memAlign_ == 0 || reinterpret_cast<uintptr_t>(p) % memAlign_ != 0 || n % offAlign_ != 0)
                aligned = false;
            parts[count++] = {const_cast<uint8_t*>(p), n};
        }
        at = end;
    }
    return count;
}

bool RiffWriter::flush() { return flushUpTo(end_, false); }

bool RiffWriter::flushAligned() {
    if (direct_ < 0 || pieceCount_ == 0 || !pieces_[pieceCount_ - 1].hold) return flush();
    // The held audio at the end waits for the next flush up to a page: the
    // direct writes then start and end on pages, and no page of the audio
    // is ever half written through the cache (it would stay there).
    const auto unit = static_cast<int64_t>(std::max<size_t>(offAlign_, kPageBytes));
    return flushUpTo(std::max(flushed_, end_ / unit * unit), true);
}

bool RiffWriter::flushUpTo(int64_t to, bool direct) {
    if (fd_ < 0) return false;
    if (pieceCount_ == 0 || to <= flushed_) return true;
    const int64_t from = flushed_;
    size_t done = 0;
    bool ok = true;
    iovec parts[kMaxPieces];
    bool aligned = false;
    // What the page cache need not see goes around it: whole aligned units
    // from the second page on (the first holds the header, patched every
    // second). The rest goes through the cache.
    int64_t dFrom = to, dTo = to;
    if (direct && direct_ >= 0) {
        const auto page = static_cast<int64_t>(kPageBytes);
        dFrom = std::max<int64_t>(page, (from + page - 1) / page * page);
        dTo = to / static_cast<int64_t>(offAlign_) * static_cast<int64_t>(offAlign_);
        if (dTo <= dFrom) dFrom = dTo = to;
    }
    if (dFrom > from) ok = writeOut(fd_, parts, static_cast<int>(partsOf(from, dFrom, parts, aligned)), from, done);
    if (ok && dTo > dFrom) {
        const int count = static_cast<int>(partsOf(dFrom, dTo, parts, aligned));
        if (aligned) {
            size_t direct = 0;
            ok = writeOut(direct_, parts, count, dFrom, direct);
            if (!ok && error_ == EINVAL && direct == 0) {
                // Refused as a direct write after all: this file goes
                // through the page cache from here on.
                ::close(direct_);
                direct_ = -1;
                error_ = 0;
                ok = writeOut(fd_, parts, count, dFrom, done);
            } else {
                done += direct;
            }
        } else {
            ok = writeOut(fd_, parts, count, dFrom, done);
        }
    }
    if (ok && to > dTo) ok = writeOut(fd_, parts, static_cast<int>(partsOf(dTo, to, parts, aligned)), dTo, done);
    if (ok) {
        flushed_ = to;
        dropWritten();
        if (to == end_) heldWrites_ = 0;
        return true;
    }
    // What waited and did not get out is lost: the file ends on the last
    // write that reached the kernel whole.
    const int64_t reached = from + static_cast<int64_t>(done);
    int64_t whole = from;
    for (size_t i = 0; i < heldWrites_ && writeEnds_[i] <= reached; ++i) whole = writeEnds_[i];
    if (reached > whole && ::ftruncate(fd_, whole) != 0) whole = reached;
    letGoOfPieces();
    end_ = flushed_ = whole;
    heldWrites_ = 0;
    return false;
}

void RiffWriter::dropWritten() {
    // Pieces wholly below flushed_ are written: they go, with their holds;
    // one that reaches past it keeps its rest (held audio only: a flush that
    // stops short only does so after a held piece).
    int64_t at = end_;
    for (size_t i = 0; i < pieceCount_; ++i) at -= static_cast<int64_t>(pieces_[i].size);
    size_t gone = 0;
    for (; gone < pieceCount_; ++gone) {
        Piece& pc = pieces_[gone];
        const int64_t end = at + static_cast<int64_t>(pc.size);
        if (end > flushed_) {
            const auto written = static_cast<size_t>(std::max<int64_t>(0, flushed_ - at));
            pc.data += written;
            pc.size -= written;
            break;
        }
        if (pc.hold) pc.hold->letGo();
        at = end;
    }
    std::move(pieces_ + gone, pieces_ + pieceCount_, pieces_);
    pieceCount_ -= gone;
    if (pieceCount_ == 0) used_ = 0;
    size_t whole = 0;
    while (whole < heldWrites_ && writeEnds_[whole] <= flushed_) ++whole;
    std::move(writeEnds_ + whole, writeEnds_ + heldWrites_, writeEnds_);
    heldWrites_ -= whole;
}

bool RiffWriter::rewindTo(int64_t offset) {
    if (!flush() || offset > end_) return false;
    end_ = flushed_ = offset;
    return true;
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
    if (direct_ >= 0) ::close(direct_);
    direct_ = -1;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 && flushed;
}

}  // namespace kord
