#include "platform/bwf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kord {

namespace {

constexpr size_t kDescription = 0, kOriginator = 256, kOriginatorRef = 288, kDate = 320, kTime = 330,
                 kTimeRef = 338, kVersion = 346;

// Cut to at most `width` bytes, not inside a UTF-8 sequence.
std::string fit(const std::string& s, size_t width) {
    if (s.size() <= width) return s;
    size_t n = width;
    while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

void put(std::vector<uint8_t>& out, size_t at, const std::string& s, size_t width) {
    const std::string f = fit(s, width);
    std::memcpy(out.data() + at, f.data(), f.size());
}

std::string field(const uint8_t* p, size_t width) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, width));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<size_t>(end - p) : width);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

bool readAt(int fd, void* buf, size_t n, off_t at) {
    return ::pread(fd, buf, n, at) == static_cast<ssize_t>(n);
}

// No file of ours holds more chunks than a few; a file that claims
// thousands of tiny ones is not worth walking.
constexpr int kMaxChunks = 1024;

}  // namespace

std::vector<uint8_t> encodeBext(const BextInfo& info) {
    std::vector<uint8_t> out(kBextFixedBytes, 0);
    put(out, kDescription, info.description, 256);
    put(out, kOriginator, info.originator, 32);
    put(out, kOriginatorRef, info.originatorReference, 32);
    put(out, kDate, info.date, 10);
    put(out, kTime, info.time, 8);
    for (int i = 0; i < 8; ++i) out[kTimeRef + i] = static_cast<uint8_t>(info.timeReference >> (8 * i));
    out[kVersion] = static_cast<uint8_t>(info.version);
    out[kVersion + 1] = static_cast<uint8_t>(info.version >> 8);
    return out;
}

std::optional<BextInfo> decodeBext(const uint8_t* data, size_t size) {
    if (!data || size < kBextFixedBytes) return std::nullopt;
    BextInfo b;
    b.description = field(data + kDescription, 256);
    b.originator = field(data + kOriginator, 32);
    b.originatorReference = field(data + kOriginatorRef, 32);
    b.date = field(data + kDate, 10);
    b.time = field(data + kTime, 8);
    b.timeReference = uint64_t{le32(data + kTimeRef)} | uint64_t{le32(data + kTimeRef + 4)} << 32;
    b.version = static_cast<uint16_t>(data[kVersion] | data[kVersion + 1] << 8);
    return b;
}

std::optional<BextInfo> readBext(int fd) {
    struct stat st {};
    uint8_t head[12];
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !readAt(fd, head, 12, 0) ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    const auto fileSize = static_cast<int64_t>(st.st_size);
    int64_t at = 12;
    for (int i = 0; i < kMaxChunks && at + 8 <= fileSize; ++i) {
        uint8_t ch[8];
        if (!readAt(fd, ch, 8, static_cast<off_t>(at))) return std::nullopt;
        const uint32_t size = le32(ch + 4);
        if (std::memcmp(ch, "bext", 4) == 0) {
            if (size < kBextFixedBytes || at + 8 + static_cast<int64_t>(kBextFixedBytes) > fileSize)
                return std::nullopt;
            uint8_t fixed[kBextFixedBytes];
            if (!readAt(fd, fixed, sizeof fixed, static_cast<off_t>(at + 8))) return std::nullopt;
            return decodeBext(fixed, sizeof fixed);
        }
        // A file being recorded may still say 0 for its data's size (or a
        // size from a second ago), and one cut off says more than it holds:
        // what follows such an audio chunk cannot be found.
        if (std::memcmp(ch, "data", 4) == 0 && (size == 0 || at + 8 + static_cast<int64_t>(size) >= fileSize))
            return std::nullopt;
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    return std::nullopt;
}

std::optional<uint64_t> wavTimeReference(int fd) {
    const std::optional<BextInfo> b = readBext(fd);
    if (!b) return std::nullopt;
    return b->timeReference;
}

std::vector<uint8_t> id3TimeReferenceTag(uint64_t timeReference) {
    // Frame: "TXXX", size (32-bit big-endian in version 2.3), flags, then
    // the text encoding (0: ISO-8859-1), the description with its NUL and
    // the value.
    const std::string value = std::to_string(timeReference);
    std::vector<uint8_t> body;
    body.push_back(0);
    body.insert(body.end(), kTimeReferenceKey, kTimeReferenceKey + std::strlen(kTimeReferenceKey));
    body.push_back(0);
    body.insert(body.end(), value.begin(), value.end());
    std::vector<uint8_t> frame = {'T', 'X', 'X', 'X'};
    const auto n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8) frame.push_back(static_cast<uint8_t>(n >> s));
    frame.push_back(0);
    frame.push_back(0);
    frame.insert(frame.end(), body.begin(), body.end());
    // Tag head: "ID3", version 3.0, no flags, size of what follows as four
    // 7-bit bytes.
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0};
    const auto t = static_cast<uint32_t>(frame.size());
    for (int s = 21; s >= 0; s -= 7) tag.push_back(static_cast<uint8_t>((t >> s) & 0x7F));
    tag.insert(tag.end(), frame.begin(), frame.end());
    return tag;
}

}  // namespace kord
