#pragma once
// Protected recordings: the user marks a recording that must outlive every
// cleanup rule (evidence, a programme to keep). The mark is kept outside the
// descriptor, whose fixed layout other readers rely on, in one small text
// file of the data folder ("protected.list"): a line per recording, its
// descriptor's path relative to the data folder ("2024/05/01/12-00-00-Mic.kord").
//
// The file is replaced whole by rename under a named lock, so a crash leaves
// the old list or the new one, and the recorder (cleanup, browser) and the
// command line (--protect) may change it at the same time without losing a
// change. What is read back is untrusted: a line is kept only when it can
// name a descriptor below the data folder (relative, no ".." step, no control
// characters, ending in ".kord"); anything else is dropped. A mark only ever
// keeps a recording: no line makes the recorder act on a file.
//
// Threads: any.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/namedlock.h"

namespace kord {

// The list file of the data folder `datapath`.
std::string protectedListPath(const std::string& datapath);
// The name of the named lock that guards the list file.
constexpr const char* kProtectedListLock = "protected.list";
// Longest list file read; a longer one is refused as damaged.
constexpr size_t kProtectedListMaxBytes = 16u << 20;

// The key of the descriptor at `descpath`: its path relative to `datapath`,
// both taken as written (no link resolved). "" when it does not lie below.
std::string protectionKey(const std::string& descpath, const std::string& datapath);
// Whether `key` may stand in the list (see above).
bool validProtectionKey(std::string_view key);
// The keys of a list file's text; lines that are not valid keys (and the
// "#" comment lines) are dropped, and counted in `dropped` when given.
std::set<std::string> parseProtectedList(std::string_view text, size_t* dropped = nullptr);
// The text of a list file holding `keys`.
std::string formatProtectedList(const std::set<std::string>& keys);

// The marks of one data folder as read at one moment.
class ProtectedList {
public:
    explicit ProtectedList(std::string datapath) : datapath_(std::move(datapath)) {}
    // Reads the file; a missing file is an empty list. False with `error`
    // when it exists but cannot be read or is too long: then nobody can
    // tell what is protected, and callers that delete must not.
    bool load(std::string& error);
    // As load, but reads the file only when it was replaced (or came or went)
    // since the last read: a pass that checks before each deletion reads a
    // file nobody changed once.
    bool refresh(std::string& error);
    bool contains(const std::string& descpath) const;
    const std::set<std::string>& keys() const { return keys_; }

private:
    // What the file was when last read: its identity, size and change time
    // (all 0: no file).
    struct Seen {
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Seen&) const = default;
    };
    bool current(Seen& now) const;
    bool loadedEmpty();

    std::string datapath_;
    std::set<std::string> keys_;
    Seen seen_;
    bool loaded_ = false;
};

enum class ProtectResult {
    Changed,    // the mark was set (or taken away)
    Unchanged,  // it already was (or was not)
    Failed,     // `error` says why; the list is as it was
};

// Sets or clears the mark of the descriptor at `descpath` (below `datapath`),
// under the list's lock, writing the list whole. Keys of descriptors that no
// longer exist are dropped on the way. Needs the lock folder (see
// namedlock.h).
ProtectResult setProtected(const std::string& datapath, const std::string& descpath, bool on,
                           std::string& error);

// Holds the list's lock while it lives: a deletion that checks the mark and
// deletes under it cannot race a --protect given meanwhile.
class ProtectedListLock {
public:
    ProtectedListLock() : lock_(kProtectedListLock) {}
    bool held() const { return lock_.held(); }

private:
    NamedLock lock_;
};

}  // namespace kord
