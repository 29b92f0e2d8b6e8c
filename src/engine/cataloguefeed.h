#pragma once
// What the engine tells the fleet's catalogue (catalogue/catalogue.h): a
// recording started (its first descriptor), finished, was converted, deleted
// or (un)protected. Each event becomes a change noted in the outbox on the
// thread that heard it; the catalogue's own worker does the rest. Nothing
// runs when no connection string is set.
//
// Threads: start, stop and the recording hooks on the main thread; news()
// on any (the cleanup deletes on its own thread).
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "catalogue/catalogue.h"
#include "config/config.h"
#include "recording/finished.h"
#include "recording/korddata.h"
#include "recording/protectedlist.h"
#include "recording/recordingnews.h"

namespace kord {

class CatalogueFeed {
public:
    // The card (its name, or "card N") and input a channel records from.
    using CardOf = std::function<std::pair<std::string, int>(const std::string& channel)>;

    CatalogueFeed();
    ~CatalogueFeed();

    // Starts the catalogue when `c` names a connection; otherwise nothing.
    void start(const config& c, CardOf cardOf);
    void stop();
    bool running() const { return catalogue_ != nullptr; }
    size_t backlog() const { return catalogue_ ? catalogue_->backlog() : 0; }

    void started(const std::string& descriptor, const KORDdata& d);
    void finished(const RecordingFinished& e);
    void converted(const std::string& descriptor, const std::string& audio);
    void news(const RecordingNews& n);
    // Marks another process set or took away (kordasio --protect and
    // --unprotect): the list file is compared with what was last seen. Main
    // thread, once a second; reads the file only when it was replaced.
    void checkMarks();

    // This recorder's name in the fleet: the setting, else the host name.
    static std::string recorderName(const config& c);

private:
    Change changeOf(ChangeKind kind, const std::string& descriptor) const;
    Change recordingChange(ChangeKind kind, const std::string& descriptor, const KORDdata& d) const;

    std::unique_ptr<Catalogue> catalogue_;
    std::unique_ptr<ProtectedList> marks_;
    // The marks the catalogue was last told of, by checkMarks or news.
    std::mutex marksLock_;
    std::set<std::string> seenMarks_;
    std::string datapath_;
    CardOf cardOf_;
};

}  // namespace kord
