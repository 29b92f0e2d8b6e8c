#include "recording/descriptorhandlers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "platform/paths.h"
#include "recording/kordfile.h"

namespace kord {

namespace {

// At 1372 bytes each, a day of 1-minute files on 256 channels: enough to ride
// out an outage of the base folder's disk without growing without bound.
constexpr size_t kMaxPending = 400000;

struct Pending {
    std::string path;
    KORDdata record;
    bool queue;
};

struct PendingStore {
    std::vector<Pending> list;  // oldest first
    std::function<void(const std::string&)> addToQueue;
    bool dropped = false;
};

PendingStore& store() {
    static PendingStore s;
    return s;
}

std::string reasonOf(const KordWriteError& e) {
    std::string why = std::strerror(e.code ? e.code : EIO);
    if (e.opened) why += " (" + std::to_string(e.written) + " of 1372 bytes written)";
    return why;
}

bool write(const Pending& p, KordWriteError& e) {
    if (tryWriteKordFile(p.path, p.record, e)) return true;
    if (!e.opened && e.code == ENOENT) {
        // The day folder went (with the disk, or by hand): it is ours to make.
        return tryWriteKordFile(p.path, p.record, e, true);
    }
    return false;
}

void written(const Pending& p) {
    PendingStore& s = store();
    if (p.queue && s.addToQueue) s.addToQueue(p.path);
}

void handle(const std::string& path, const KORDdata& record, bool queue) {
    PendingStore& s = store();
    if (!s.list.empty() && !retryPendingDescriptors()) {
        // Writing still fails: this one waits too, in place of an older form
        // of the same descriptor.
        auto it =
            std::find_if(s.list.begin(), s.list.end(), [&](const Pending& p) { return p.path == path; });
        if (it != s.list.end()) {
            it->record = record;
            it->queue = it->queue || queue;
            return;
        }
        if (s.list.size() >= kMaxPending) {
            if (!s.dropped)
                logevent("Too many descriptors wait to be written; dropped: " + s.list.front().path);
            s.dropped = true;
            s.list.erase(s.list.begin());
        }
        s.list.push_back({path, record, queue});
        return;
    }
    Pending p{path, record, queue};
    KordWriteError e;
    if (write(p, e)) {
        written(p);
        return;
    }
    logevent("Descriptor kept until it can be written: " + path + ": " + reasonOf(e));
    s.list.push_back(std::move(p));
}

}  // namespace

bool retryPendingDescriptors() {
    PendingStore& s = store();
    if (s.list.empty()) return true;
    size_t done = 0;
    KordWriteError e;
    while (done < s.list.size() && write(s.list[done], e)) written(s.list[done++]);
    if (done == 0) return false;
    s.list.erase(s.list.begin(), s.list.begin() + static_cast<ptrdiff_t>(done));
    if (!s.list.empty()) return false;
    logevent("Descriptors kept in memory were written: " + std::to_string(done));
    s.dropped = false;
    return true;
}

void finishPendingDescriptors() {
    PendingStore& s = store();
    if (retryPendingDescriptors()) return;
    KordWriteError e;
    write(s.list.front(), e);
    logevent(std::to_string(s.list.size()) + " descriptors could not be written before the exit, the first " +
             s.list.front().path + ": " + reasonOf(e));
    s.list.clear();
}

size_t pendingDescriptors() { return store().list.size(); }

void installDescriptorHandlers(Dispatcher& d, std::function<void(const std::string&)> addToQueue) {
    store().addToQueue = std::move(addToQueue);
    d.on(MessageId::CreateKORDFile, [](Message& m) { handle(m.text, recordOf(m), false); });
    d.on(MessageId::WriteKORDFile, [](Message& m) { handle(m.text, recordOf(m), true); });
    d.on(MessageId::DeleteKORDFile, [](Message& m) {
        auto& l = store().list;
        l.erase(std::remove_if(l.begin(), l.end(), [&](const Pending& p) { return p.path == m.text; }),
                l.end());
        deletekordfile(m.text);
    });
}

}  // namespace kord
