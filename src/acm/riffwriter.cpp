#include "acm/riffwriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kord {

namespace {

// RIFF sizes are 32-bit: refuse to grow a file past what they can describe.
constexpr int64_t kMaxRiffFile = 0xFFFFFFFFll;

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

bool RiffWriter::create(const std::string& path) {
    close();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    end_ = 0;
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
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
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

bool RiffWriter::updateSize(const Chunk& chunk) {
    if (chunk.start < 0) return false;
    return patch32(chunk.start, static_cast<uint32_t>(end_ - chunk.start - 4));
}

bool RiffWriter::ascend(Chunk& chunk) {
    if (chunk.start < 0) return false;
    // The size counts the data only, not the pad byte that follows odd data.
    const int64_t size = end_ - chunk.start - 4;
    bool padded = true;
    if (size % 2 != 0) {
        const uint8_t pad = 0;
        padded = write(&pad, 1);
    }
    // Without its pad byte (a full disk) the chunk still gets its true size.
    return patch32(chunk.start, static_cast<uint32_t>(size)) && padded;
}

bool RiffWriter::patch32(int64_t offset, uint32_t value) {
    if (fd_ < 0 || offset < 0 || offset + 4 > end_) return false;
    uint8_t b[4];
    le32(b, value);
    return pwriteAll(fd_, b, sizeof b, offset);
}

bool RiffWriter::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

}  // namespace kord
