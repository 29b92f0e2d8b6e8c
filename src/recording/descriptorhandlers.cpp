#include "recording/descriptorhandlers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "platform/paths.h"
#include "recording/finished.h"
#include "recording/kordfile.h"

namespace kord {

namespace {

// At 1372 bytes each, a day of 1-minute files on 256 channels: enough to ride
// out an outage of the base folder's disk without growing without bound.
constexpr size_t kMaxPending = 400000;

// The compression queue's name among the subscribers of finished recordings.
constexpr const char* kQueueSubscriber = "compression queue";

// A descriptor to write; a finished recording's carries how it ended, and is
// told to the subscribers once it is on disk.
struct Pending {
    std::string path;
    KORDdata record;
    std::optional<FinishOutcome> finished;
};

struct PendingStore {
    std::vector<Pending> list;  // oldest first
    bool dropped = false;
};

std::function<void(const std::string&, const KORDdata&)>& startedListener() {
    static std::function<void(const std::string&, const KORDdata&)> l;
    return l;
}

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

// Tells the subscribers of the finished recordings among `done`, now on
// disk. Each hears of every one; the first error is raised afterwards.
void tell(const std::vector<Pending>& done) {
    std::exception_ptr err;
    for (const Pending& p : done) {
        if (!p.finished) continue;
        try {
            finishedRecordings().publish({p.path, p.record, *p.finished});
        } catch (...) {
            if (!err) err = std::current_exception();
        }
    }
    if (err) std::rethrow_exception(err);
}

// Writes what waits, oldest first, as far as writing works; takes those
// written off the list and returns them.
std::vector<Pending> writeWaiting(bool& allWritten) {
    PendingStore& s = store();
    size_t done = 0;
    KordWriteError e;
    while (done < s.list.size() && write(s.list[done], e)) ++done;
    std::vector<Pending> out(std::make_move_iterator(s.list.begin()),
                             std::make_move_iterator(s.list.begin() + static_cast<ptrdiff_t>(done)));
    s.list.erase(s.list.begin(), s.list.begin() + static_cast<ptrdiff_t>(done));
    allWritten = s.list.empty();
    if (done > 0 && allWritten) {
        logevent("Descriptors kept in memory were written: " + std::to_string(done));
        s.dropped = false;
    }
    return out;
}

void handle(const std::string& path, const KORDdata& record, std::optional<FinishOutcome> finished) {
    PendingStore& s = store();
    bool allWritten = true;
    std::vector<Pending> done;
    if (!s.list.empty()) done = writeWaiting(allWritten);
    Pending p{path, record, finished};
    if (!allWritten) {
        // Writing still fails: this one waits too, in place of an older form
        // of the same descriptor.
        auto it =
            std::find_if(s.list.begin(), s.list.end(), [&](const Pending& q) { return q.path == path; });
        if (it != s.list.end()) {
            it->record = record;
            if (finished) it->finished = finished;
        } else {
            if (s.list.size() >= kMaxPending) {
                if (!s.dropped)
                    logevent("Too many descriptors wait to be written; dropped: " + s.list.front().path);
                s.dropped = true;
                s.list.erase(s.list.begin());
            }
            s.list.push_back(std::move(p));
        }
        tell(done);
        return;
    }
    KordWriteError e;
    if (write(p, e)) {
        done.push_back(std::move(p));
    } else {
        logevent("Descriptor kept until it can be written: " + path + ": " + reasonOf(e));
        s.list.push_back(std::move(p));
    }
    tell(done);
}

}  // namespace

bool retryPendingDescriptors() {
    if (store().list.empty()) return true;
    bool allWritten = false;
    tell(writeWaiting(allWritten));
    return allWritten;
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

void setRecordingStartedListener(std::function<void(const std::string&, const KORDdata&)> listener) {
    startedListener() = std::move(listener);
}

namespace {

// A recording that ended without a file to keep: its descriptor goes, after
// every form of it posted before, and what waits of it is dropped.
void withdraw(const std::string& path) {
    auto& l = store().list;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const Pending& p) { return p.path == path; }), l.end());
    deletekordfile(path);
}

void handleFinished(const RecordingFinished& e) {
    switch (e.outcome) {
        case FinishOutcome::Final:
        case FinishOutcome::NeedsConversion:
            handle(e.descriptor, e.data, e.outcome);
            return;
        case FinishOutcome::TooShort:
        case FinishOutcome::Withdrawn:
            withdraw(e.descriptor);
            finishedRecordings().publish(e);
            return;
    }
}

}  // namespace

void installDescriptorHandlers(Dispatcher& d, std::function<void(const std::string&)> addToQueue) {
    FinishedRecordings::Subscriber queue;
    if (addToQueue)
        queue = [addToQueue = std::move(addToQueue)](const RecordingFinished& e) {
            if (e.outcome == FinishOutcome::NeedsConversion) addToQueue(e.descriptor);
        };
    finishedRecordings().subscribe(kQueueSubscriber, std::move(queue));
    d.on(MessageId::CreateKORDFile, [](Message& m) {
        const KORDdata record = recordOf(m);
        handle(m.text, record, std::nullopt);
        if (startedListener()) startedListener()(m.text, record);
    });
    // A finished recording that waits for conversion, posted as a descriptor.
    d.on(MessageId::WriteKORDFile, [](Message& m) {
        handleFinished({m.text, recordOf(m), FinishOutcome::NeedsConversion});
    });
    d.on(MessageId::DeleteKORDFile, [](Message& m) { withdraw(m.text); });
    d.on(MessageId::RecordingFinished, [](Message& m) {
        if (m.value < 0 || m.value > static_cast<int32_t>(FinishOutcome::Withdrawn)) return;
        handleFinished({m.text, recordOf(m), static_cast<FinishOutcome>(m.value)});
    });
}

}  // namespace kord
