#pragma once
// The outbox: every change to the catalogue goes first into a file of the
// data folder, appended and synced, and leaves it only once the server has
// it. So nothing is lost when the server, the network or the recorder goes
// away, and the main thread never waits for the network, only for its own
// disk.
//
// "catalogue.outbox" holds records: a 4-byte length, the CRC-32 of the
// payload, the payload (change.h), little-endian. "catalogue.delivered" holds
// the sequence number delivered up to, in decimal, replaced whole by rename.
// Once everything is delivered the outbox is emptied; while a backlog stays,
// the delivered records before it are dropped from the file when they take
// more room than the backlog does.
//
// Both files are untrusted: a torn or damaged tail (a crash mid-append, a bad
// disk) is cut off with one log line and the changes before it stay.
//
// Bounded: the undelivered changes take at most `maxBytes`; when full, the
// oldest are kept and newer ones dropped, with one log line saying how many
// once there is room again (or at close).
//
// Threads: any; one lock guards all.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "catalogue/change.h"
#include "platform/folderfd.h"

namespace kord {

// The changes in an outbox file's bytes, up to the first damaged record;
// `good` is set to the length of the well-formed part.
std::vector<Change> parseOutbox(std::span<const uint8_t> bytes, size_t& good);

class Outbox {
public:
    Outbox(std::string folder, uint64_t maxBytes);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Reads what the files hold. False with `error` when the outbox cannot be
    // opened for appending (then appends are dropped and counted).
    bool open(std::string& error);

    // Appends changes (given their sequence numbers here) and syncs them, in
    // one write. Returns how many were taken; the rest did not fit.
    size_t append(std::vector<Change> changes);
    // The oldest `max` undelivered changes.
    std::vector<Change> pending(size_t max) const;
    // The server has every change up to `seq`.
    void delivered(uint64_t seq);

    uint64_t deliveredUpTo() const;
    uint64_t lastSeq() const;
    size_t backlog() const;
    // Logs the count of dropped changes, if any are untold.
    void tellDropped();

    static constexpr const char* kFile = "catalogue.outbox";
    static constexpr const char* kDeliveredFile = "catalogue.delivered";

private:
    struct Kept {
        Change change;
        size_t bytes;
    };
    void rewriteLocked();
    void tellDroppedLocked();

    const std::string folder_;
    const uint64_t maxBytes_;
    mutable std::mutex lock_;
    UniqueFd dir_;  // the data folder
    int fd_ = -1;
    std::deque<Kept> pending_;
    uint64_t pendingBytes_ = 0;
    uint64_t fileBytes_ = 0;
    uint64_t delivered_ = 0;
    uint64_t last_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace kord
