/*
 * Turns one catalogue change into a byte payload and back, and holds small helpers the outbox
 * shares: a kind's name, the format a path's extension names, and a CRC-32. encodeChange writes a
 * layout byte, the kind, then every field in a fixed order as little-endian integers and
 * length-prefixed text. decodeChange reads the same order through Reader and accepts the result
 * only when every byte is used.
 */
#include "catalogue/change.h"

#include <array>
#include <cstring>

namespace kord {

namespace {

// A payload starts with this byte: a later layout gets another and an older
// reader drops what it cannot read instead of misreading it.
constexpr uint8_t kLayout = 1;
// No text field of a change is longer (paths, names); a longer length is damage.
constexpr uint32_t kMaxText = 16384;

// Lowest byte first: v = 0x0102 with bytes = 4 gives 02 01 00 00; bits above `bytes` are cut.
void putInt(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putText(std::vector<uint8_t>& out, const std::string& s) {
    // Longer text is cut to kMaxText so that the reader, which rejects longer lengths, still
    // accepts the record.
    const size_t n = s.size() < kMaxText ? s.size() : kMaxText;
    putInt(out, n, 4);
    out.insert(out.end(), s.begin(), s.begin() + static_cast<ptrdiff_t>(n));
}

// Cursor over untrusted bytes: once a read runs short, `ok` stays false and every later read
// returns 0 or empty, so the caller checks once at the end.
struct Reader {
    std::span<const uint8_t> b;
    size_t at = 0;
    bool ok = true;

    uint64_t number(int bytes) {
        if (!ok || b.size() - at < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t{b[at + i]} << (8 * i);
        at += bytes;
        return v;
    }
    std::string text() {
        const uint64_t n = number(4);
        // A damaged length fails here, before any string is built from it.
        if (!ok || n > kMaxText || b.size() - at < n) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        return s;
    }
};

}  // namespace

const char* kindName(ChangeKind k) {
    switch (k) {
        case ChangeKind::Started: return "started";
        case ChangeKind::Finished: return "finished";
        case ChangeKind::Converted: return "converted";
        case ChangeKind::Deleted: return "deleted";
        case ChangeKind::Protected: return "protected";
    }
    return "?";
}

std::vector<uint8_t> encodeChange(const Change& c) {
    std::vector<uint8_t> out;
    out.reserve(64 + c.recording.size() + c.channel.size() + c.card.size() + c.path.size());
    out.push_back(kLayout);
    out.push_back(static_cast<uint8_t>(c.kind));
    putInt(out, c.seq, 8);
    putText(out, c.recording);
    putText(out, c.channel);
    putText(out, c.card);
    putInt(out, static_cast<uint32_t>(c.input), 4);
    putInt(out, static_cast<uint64_t>(c.startedMs), 8);
    putInt(out, static_cast<uint64_t>(c.frames), 8);
    putInt(out, static_cast<uint32_t>(c.sampleRate), 4);
    putText(out, c.format);
    putText(out, c.path);
    out.push_back(c.protect ? 1 : 0);
    return out;
}

std::optional<Change> decodeChange(std::span<const uint8_t> bytes) {
    Reader r{bytes};
    if (r.number(1) != kLayout) return std::nullopt;
    Change c;
    const uint64_t kind = r.number(1);
    // Kinds run 1 to 5 as in ChangeKind; any other byte is rejected rather than cast.
    if (kind < 1 || kind > 5) return std::nullopt;
    c.kind = static_cast<ChangeKind>(kind);
    c.seq = r.number(8);
    c.recording = r.text();
    c.channel = r.text();
    c.card = r.text();
    c.input = static_cast<int32_t>(r.number(4));
    c.startedMs = static_cast<int64_t>(r.number(8));
    c.frames = static_cast<int64_t>(r.number(8));
    c.sampleRate = static_cast<int32_t>(r.number(4));
    c.format = r.text();
    c.path = r.text();
    const uint64_t protect = r.number(1);
    // Trailing bytes, a protect byte other than 0 or 1, a sequence number of 0 or an empty
    // recording each reject the whole payload.
    if (!r.ok || r.at != bytes.size() || protect > 1 || c.seq == 0 || c.recording.empty()) return std::nullopt;
    c.protect = protect == 1;
    return c;
}

std::string formatOfPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A dot followed by a slash belongs to a folder name: "/a.d/file" gives "", while "/x/b.FLAC"
    // gives "flac".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    for (const char* known : {"wav", "mp3", "flac", "opus"})
        if (ext == known) return ext;
    return {};
}

uint32_t crc32(std::span<const uint8_t> bytes) {
    // The table is built on the first call only; C++ runs a static's initializer once, even when
    // first calls race.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace kord
