/*
 * Keeps undelivered catalogue changes in an append-only file of length- and CRC-framed records,
 * mirrored in memory by a deque of pending changes with their record sizes. open reads the file
 * once, cuts off any damaged tail and rebuilds the pending list from the records above the
 * delivered mark. append numbers new changes after the highest sequence seen, then writes and
 * syncs them in one go. delivered stores the new mark, drops the covered changes from memory, then
 * empties or compacts the file. Each public method takes the one mutex; the *Locked helpers expect
 * it held.
 */
#include "catalogue/outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/eventlog.h"
#include "platform/atomicfile.h"
#include "platform/folderfd.h"

namespace kord {

namespace {

// Each record's header: 4-byte payload length, then the payload's 4-byte CRC-32.
constexpr size_t kHeader = 8;
// No change is this long (its text fields are bounded): a longer length is damage.
constexpr uint32_t kMaxRecord = 1u << 20;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> recordOf(const Change& c) {
    const std::vector<uint8_t> payload = encodeChange(c);
    std::vector<uint8_t> out;
    out.reserve(kHeader + payload.size());
    put32(out, static_cast<uint32_t>(payload.size()));
    put32(out, crc32(payload));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Stops once `cap` or more bytes are in `out`, overshooting by at most one buffer, so a huge file
// is read only about that far.
bool readAll(int fd, std::vector<uint8_t>& out, size_t cap) {
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.insert(out.end(), buf, buf + n);
        if (out.size() >= cap) return true;
    }
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A missing file, a non-digit before the newline or a value that would overflow each give 0,
// nothing delivered; only the first 32 bytes are looked at.
uint64_t readDelivered(int dir) {
    int err = 0;
    const UniqueFd fd = openForReading(dir, Outbox::kDeliveredFile, err);
    if (!fd) return 0;
    char buf[32];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    uint64_t v = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') break;
        if (buf[i] < '0' || buf[i] > '9' || v > (UINT64_MAX - 9) / 10) return 0;
        v = v * 10 + static_cast<uint64_t>(buf[i] - '0');
    }
    return v;
}

}  // namespace

std::vector<Change> parseOutbox(std::span<const uint8_t> bytes, size_t& good) {
    std::vector<Change> out;
    good = 0;
    size_t at = 0;
    // One record per pass; a short header, an oversized or short payload, a CRC mismatch or an
    // undecodable payload ends the parse, with `good` left at the end of the last accepted record.
    while (bytes.size() - at >= kHeader) {
        const uint32_t len = le32(bytes.data() + at);
        const uint32_t crc = le32(bytes.data() + at + 4);
        if (len > kMaxRecord || bytes.size() - at - kHeader < len) break;
        const std::span<const uint8_t> payload = bytes.subspan(at + kHeader, len);
        if (crc32(payload) != crc) break;
        std::optional<Change> c = decodeChange(payload);
        // Numbers only rise: one that does not is damage, not a change.
        if (!c || (!out.empty() && c->seq <= out.back().seq)) break;
        out.push_back(std::move(*c));
        at += kHeader + len;
        good = at;
    }
    return out;
}

Outbox::Outbox(std::string folder, uint64_t maxBytes) : folder_(std::move(folder)), maxBytes_(maxBytes) {}

Outbox::~Outbox() {
    tellDropped();
    if (fd_ >= 0) ::close(fd_);
}

bool Outbox::open(std::string& error) {
    std::lock_guard g(lock_);
    const std::string path = folder_ + "/" + kFile;
    // Both files are opened in the data folder, never through a link or a
    // FIFO someone planted at their names.
    int err = 0;
    dir_ = openUserFolder(folder_, false, err);
    if (dir_) {
        delivered_ = readDelivered(dir_.get());
        fd_ = openForUpdate(dir_.get(), kFile, 0644, err).release();
    }
    if (fd_ < 0) {
        error = "Catalogue outbox " + path + " cannot be opened: " + std::strerror(err);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "Catalogue outbox " + path + " is not a file";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    std::vector<uint8_t> bytes;
    // A file far beyond the bound is read as far as the bound could fill it.
    const size_t cap = static_cast<size_t>(maxBytes_ * 2 + (16u << 20));
    if (!readAll(fd_, bytes, cap)) {
        error = "Catalogue outbox " + path + " cannot be read: " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    size_t good = 0;
    std::vector<Change> changes = parseOutbox(bytes, good);
    // The second test catches a file longer than what was read, one beyond the cap.
    if (good < bytes.size() || static_cast<uint64_t>(st.st_size) > bytes.size()) {
        logevent("Catalogue outbox damaged at byte " + std::to_string(good) + ": the " +
                 std::to_string(static_cast<uint64_t>(st.st_size) - good) + " bytes after it are dropped");
        if (::ftruncate(fd_, static_cast<off_t>(good)) != 0)
            logevent(std::string("Catalogue outbox cannot be cut: ") + std::strerror(errno));
    }
    fileBytes_ = good;
    // Numbering resumes after both the delivered mark and the highest record, so a file emptied
    // after full delivery does not restart the sequence at 1.
    last_ = delivered_;
    for (Change& c : changes) {
        last_ = std::max(last_, c.seq);
        // Records at or below the mark were delivered but not yet compacted away; they count only
        // towards fileBytes_.
        if (c.seq <= delivered_) continue;
        const size_t n = kHeader + encodeChange(c).size();
        pendingBytes_ += n;
        pending_.push_back({std::move(c), n});
    }
    return true;
}

size_t Outbox::append(std::vector<Change> changes) {
    std::lock_guard g(lock_);
    std::vector<uint8_t> bytes;
    std::vector<Kept> taken;
    uint64_t added = 0;
    for (Change& c : changes) {
        // With last_ = 10, three changes get 11, 12 and 13; last_ itself moves only after the
        // write succeeds.
        c.seq = last_ + 1 + taken.size();
        std::vector<uint8_t> r = recordOf(c);
        // The bound counts only undelivered bytes; three changes where the second does not fit add
        // 2 to dropped_.
        if (fd_ < 0 || pendingBytes_ + added + r.size() > maxBytes_) {
            // The oldest undelivered are kept: this one and those after it go.
            dropped_ += changes.size() - taken.size();
            break;
        }
        if (dropped_ > 0) tellDroppedLocked();  // room again
        added += r.size();
        bytes.insert(bytes.end(), r.begin(), r.end());
        taken.push_back({std::move(c), r.size()});
    }
    if (taken.empty()) return 0;
    // Taken changes join memory only after both the write and fdatasync succeed.
    if (!writeAll(fd_, bytes.data(), bytes.size()) || ::fdatasync(fd_) != 0) {
        const int e = errno;
        // What was written of it is a torn tail: cut it off again.
        if (::ftruncate(fd_, static_cast<off_t>(fileBytes_)) != 0) {}
        // A failed write drops the whole batch, counted like changes that did not fit.
        dropped_ += taken.size();
        logevent(std::string("Catalogue outbox cannot be written: ") + std::strerror(e));
        return 0;
    }
    fileBytes_ += bytes.size();
    last_ += taken.size();
    pendingBytes_ += added;
    for (Kept& k : taken) pending_.push_back(std::move(k));
    return taken.size();
}

std::vector<Change> Outbox::pending(size_t max) const {
    std::lock_guard g(lock_);
    std::vector<Change> out;
    for (size_t i = 0; i < pending_.size() && i < max; ++i) out.push_back(pending_[i].change);
    return out;
}

void Outbox::delivered(uint64_t seq) {
    std::lock_guard g(lock_);
    if (seq <= delivered_) return;
    try {
        writeFileAtomically(folder_ + "/" + kDeliveredFile, std::to_string(seq) + "\n", 0644);
    } catch (const std::system_error& e) {
        // Delivered again after a restart: harmless, the server keeps the newest.
        logevent(std::string("Catalogue outbox: the delivered mark cannot be written: ") + e.what());
    }
    delivered_ = seq;
    // Pending changes are in rising sequence order, so those covered by `seq` all sit at the
    // front.
    while (!pending_.empty() && pending_.front().change.seq <= seq) {
        pendingBytes_ -= pending_.front().bytes;
        pending_.pop_front();
    }
    if (fd_ < 0) return;
    if (pending_.empty()) {
        // With nothing pending the whole file is stale; if the cut fails, fileBytes_ keeps the old
        // size.
        if (::ftruncate(fd_, 0) == 0) fileBytes_ = 0;
        tellDroppedLocked();
    } else if (fileBytes_ - pendingBytes_ > std::max<uint64_t>(pendingBytes_, 1u << 20)) {
        rewriteLocked();
    }
}

// Rebuilds the file from the pending changes alone, re-encoding each; called only with the lock
// held.
void Outbox::rewriteLocked() {
    std::vector<uint8_t> bytes;
    bytes.reserve(pendingBytes_);
    for (const Kept& k : pending_) {
        const std::vector<uint8_t> r = recordOf(k.change);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    const std::string path = folder_ + "/" + kFile;
    try {
        writeFileAtomically(path, bytes, 0644);
    } catch (const std::system_error&) {
        return;  // the longer file stays; it is tried again at the next delivery
    }
    int err = 0;
    ::close(fd_);
    // -1 when it cannot be opened again: appends are then counted as dropped.
    fd_ = openForUpdate(dir_.get(), kFile, 0644, err).release();
    // fileBytes_ follows the new file even when reopening failed.
    fileBytes_ = bytes.size();
}

uint64_t Outbox::deliveredUpTo() const {
    std::lock_guard g(lock_);
    return delivered_;
}

uint64_t Outbox::lastSeq() const {
    std::lock_guard g(lock_);
    return last_;
}

size_t Outbox::backlog() const {
    std::lock_guard g(lock_);
    return pending_.size();
}

void Outbox::tellDropped() {
    std::lock_guard g(lock_);
    tellDroppedLocked();
}

void Outbox::tellDroppedLocked() {
    if (dropped_ == 0) return;
    // maxBytes_ >> 20 rounds down to whole megabytes.
    logevent("Catalogue outbox was full (" + std::to_string(maxBytes_ >> 20) + " MB): " +
             std::to_string(dropped_) + " newer changes were dropped, the older ones kept");
    dropped_ = 0;
}

}  // namespace kord
