/*
 * Reads, checks and rewrites the list of protected descriptors kept in one text file of the data
 * folder. Free functions turn a descriptor path into a key relative to the data folder, check
 * keys, and convert between the file's text and a sorted set. ProtectedList keeps one read of the
 * file together with its device, inode, size and times, so refresh rereads only when one of these
 * changes. setProtected takes the named lock, loads the list afresh, edits the set, drops keys
 * whose descriptor is no longer a regular file, writes the whole file through writeFileAtomically
 * and only then tells the recording-news listener.
 */
#include "recording/protectedlist.h"
#include "recording/recordingnews.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/atomicfile.h"
#include "platform/folderfd.h"
#include "platform/namedlock.h"

namespace kord {

namespace {

// The longest key accepted; a longer line in the file is dropped as invalid.
constexpr size_t kMaxKey = 4096;
constexpr const char* kListName = "protected.list";

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Trailing slashes are stripped before joining, so "/data//" gives "/data/protected.list"; a lone
// "/" is kept.
std::string protectedListPath(const std::string& datapath) {
    std::string p = datapath;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p + "/" + kListName;
}

// Worked cases: "2024/05/01/12-00-00-Mic.kord" passes; ".kord" alone fails the size check;
// "a//b.kord" fails on its empty step; "../x.kord" fails on "..".
bool validProtectionKey(std::string_view key) {
    if (key.empty() || key.size() > kMaxKey || key.front() == '/') return false;
    if (!endsWith(key, ".kord") || key.size() == 5) return false;
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    // Every step a plain name: no "", "." or "..".
    size_t start = 0;
    // The bound `<=` makes the loop also check the last step, after the final '/'; once that step
    // is done, start passes the end and the loop stops.
    while (start <= key.size()) {
        size_t end = key.find('/', start);
        if (end == std::string_view::npos) end = key.size();
        const std::string_view step = key.substr(start, end - start);
        if (step.empty() || step == "." || step == "..") return false;
        start = end + 1;
    }
    return true;
}

// Two routes: a cheap prefix test for a path built by joining, then a lexical fallback. Either way
// the result must pass validProtectionKey, or "" is returned.
std::string protectionKey(const std::string& descpath, const std::string& datapath) {
    namespace fs = std::filesystem;
    if (descpath.empty() || datapath.empty()) return "";
    // The usual case, a path made by joining the data folder and the key:
    // taken apart without building paths (the browser asks for every row).
    size_t root = datapath.size();
    while (root > 1 && datapath[root - 1] == '/') --root;
    // Example: datapath "/data/" gives root 5, and "/data/2024/05/01/x.kord" matches "/data" and
    // then '/', so the key is "2024/05/01/x.kord" without any path objects.
    if (descpath.size() > root + 1 && descpath.compare(0, root, datapath, 0, root) == 0 &&
        descpath[root] == '/')
        if (std::string_view key(descpath.data() + root + 1, descpath.size() - root - 1);
            validProtectionKey(key))
            return std::string(key);
    // The fallback handles "." and ".." steps and repeated slashes; a descriptor outside the data
    // folder yields a "../" path or an empty one, and both fail validation.
    const fs::path rel =
        fs::path(descpath).lexically_normal().lexically_relative(fs::path(datapath).lexically_normal());
    const std::string key = rel.generic_string();
    return validProtectionKey(key) ? key : "";
}

// One key per line; a trailing '\r' is tolerated, blank and '#' lines are skipped without being
// counted, and the set drops duplicates.
std::set<std::string> parseProtectedList(std::string_view text, size_t* dropped) {
    std::set<std::string> keys;
    size_t bad = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (validProtectionKey(line))
            keys.emplace(line);
        else
            ++bad;
    }
    if (dropped) *dropped = bad;
    return keys;
}

// The set iterates in sorted order, and each key ends with a newline, so parseProtectedList reads
// the text back to the same set.
std::string formatProtectedList(const std::set<std::string>& keys) {
    std::string text =
        "# KORD protected recordings: descriptors below the data folder that no cleanup deletes\n";
    for (const std::string& k : keys) text += k + "\n";
    return text;
}

// lstat does not follow a link. A missing file counts as a known state (all-zero Seen, true); any
// other failure returns false, which makes refresh call load.
bool ProtectedList::current(Seen& now) const {
    now = Seen{};
    struct stat st {};
    if (lstat(protectedListPath(datapath_).c_str(), &st) != 0) return errno == ENOENT;
    now.dev = st.st_dev;
    now.ino = st.st_ino;
    now.size = static_cast<uint64_t>(st.st_size);
    now.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    now.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

// The all-zero Seen equals what current() reports for a missing file, so refresh skips rereading
// until the file appears.
bool ProtectedList::loadedEmpty() {
    seen_ = Seen{};
    loaded_ = true;
    return true;
}

// Rereads when nothing was loaded yet, when the stat fails, or when any field differs; a failed
// load leaves loaded_ false, so the next refresh tries again.
bool ProtectedList::refresh(std::string& error) {
    Seen now;
    if (loaded_ && current(now) && now == seen_) {
        error.clear();
        return true;
    }
    return load(error);
}

// Keys and loaded_ are cleared first: after a failure the set is empty and contains() answers
// false, so callers must check the returned value before deleting.
bool ProtectedList::load(std::string& error) {
    keys_.clear();
    error.clear();
    loaded_ = false;
    int err = 0;
    UniqueFd dir = openUserFolder(datapath_, false, err);
    if (!dir) {
        // No data folder yet: nothing recorded, nothing marked.
        if (err == ENOENT) return loadedEmpty();
        error = "cannot open " + datapath_ + ": " + std::strerror(err);
        return false;
    }
    struct stat st {};
    UniqueFd fd = openForReading(dir.get(), kListName, err, &st);
    if (!fd) {
        if (err == ENOENT) return loadedEmpty();
        error = "cannot read " + protectedListPath(datapath_) + ": " + std::strerror(err);
        return false;
    }
    // Checked against the stat of the opened file before any memory is taken for its text.
    if (static_cast<uint64_t>(st.st_size) > kProtectedListMaxBytes) {
        error = protectedListPath(datapath_) + " is too long to be a list of protected recordings";
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // EINTR is retried; an early end of file (the file shrank after the stat) stops the loop, and
    // the text is cut to the bytes that arrived.
    while (got < text.size()) {
        const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + protectedListPath(datapath_) + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    keys_ = parseProtectedList(text);
    seen_ =
        Seen{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
             static_cast<uint64_t>(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
             int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    loaded_ = true;
    return true;
}

// With no marks, the descriptor is not turned into a key at all.
bool ProtectedList::contains(const std::string& descpath) const {
    if (keys_.empty()) return false;
    const std::string key = protectionKey(descpath, datapath_);
    return !key.empty() && keys_.count(key) > 0;
}

ProtectResult setProtected(const std::string& datapath, const std::string& descpath, bool on,
                           std::string& error) {
    error.clear();
    const std::string key = protectionKey(descpath, datapath);
    if (key.empty()) {
        error = descpath + " is not a recording descriptor of " + datapath;
        return ProtectResult::Failed;
    }
    // The lock is held through load, edit and write, so two concurrent calls cannot each write a
    // list missing the other's change.
    NamedLock lock(kProtectedListLock);
    if (!lock.held()) {
        error = "the list of protected recordings cannot be locked";
        return ProtectResult::Failed;
    }
    ProtectedList list(datapath);
    if (!list.load(error)) return ProtectResult::Failed;
    std::set<std::string> keys = list.keys();
    // The list path minus its file name: the data folder with a trailing '/', to which keys are
    // appended.
    std::string root = protectedListPath(datapath);
    root.resize(root.size() - std::strlen(kListName));
    const auto exists = [&](const std::string& k) {
        struct stat st {};
        return lstat((root + k).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    // Setting a mark needs an existing regular file (lstat, so a link fails); clearing one does
    // not.
    if (on && !exists(key)) {
        error = "no recording has the descriptor " + descpath;
        return ProtectResult::Failed;
    }
    const bool had = keys.count(key) > 0;
    // Returns before writing, so the pruning below happens only when the list changes.
    if (had == on) return ProtectResult::Unchanged;
    if (on)
        keys.insert(key);
    else
        keys.erase(key);
    // Marks of recordings deleted by hand meanwhile would only grow the file.
    for (auto it = keys.begin(); it != keys.end();) it = exists(*it) ? std::next(it) : keys.erase(it);
    // A write failure returns Failed; the news is told only after the file was written.
    try {
        writeFileAtomically(protectedListPath(datapath), formatProtectedList(keys), 0666, {datapath});
    } catch (const std::system_error& e) {
        error = e.what();
        return ProtectResult::Failed;
    }
    tellRecordingNews({on ? RecordingNews::Protected : RecordingNews::Unprotected, descpath});
    return ProtectResult::Changed;
}

}  // namespace kord
