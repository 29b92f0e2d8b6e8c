/*
 * Turns the engine's recording events into catalogue changes. start builds the Catalogue and a
 * ProtectedList from the config; every hook returns at once while no catalogue runs, keys its
 * change by protectionKey of the descriptor under the data path, and drops it when that key is
 * empty. news records marks it hears in seenMarks_, and checkMarks compares the list file with
 * seenMarks_ and notes only differences, so a mark is not reported twice; marksLock_ guards
 * seenMarks_ between the two.
 */
#include "engine/cataloguefeed.h"

#include <unistd.h>

#include <chrono>
#include <cmath>

#include "recording/protectedlist.h"

namespace kord {

CatalogueFeed::CatalogueFeed() = default;

CatalogueFeed::~CatalogueFeed() { stop(); }

std::string CatalogueFeed::recorderName(const config& c) {
    if (!c.catalogueRecorder.empty()) return c.catalogueRecorder;
    char host[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating zero even if the name is
    // truncated; a failure or empty name yields "recorder".
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == 0) return "recorder";
    return host;
}

void CatalogueFeed::start(const config& c, CardOf cardOf) {
    // A second start while running does nothing; so does a missing connection string.
    if (c.catalogueConnection.empty() || catalogue_) return;
    CatalogueOptions o;
    o.connection = c.catalogueConnection;
    o.recorder = recorderName(c);
    o.datapath = c.datapath;
    while (o.datapath.size() > 1 && o.datapath.back() == '/') o.datapath.pop_back();
    o.folders = recordingFolders(c);
    // Megabytes to bytes: 64 becomes 67,108,864.
    o.outboxBytes = static_cast<uint64_t>(c.catalogueOutboxMB) << 20;
    datapath_ = c.datapath;
    cardOf_ = std::move(cardOf);
    catalogue_ = std::make_unique<Catalogue>(o);
    catalogue_->start();
    marks_ = std::make_unique<ProtectedList>(o.datapath);
    std::string error;
    // A loaded list counts as already known, so the first checkMarks reports only later changes;
    // on failure seenMarks_ keeps what it held.
    if (marks_->load(error)) seenMarks_ = marks_->keys();
}

void CatalogueFeed::stop() {
    if (!catalogue_) return;
    catalogue_->stop();
    catalogue_.reset();
    marks_.reset();
}

Change CatalogueFeed::changeOf(ChangeKind kind, const std::string& descriptor) const {
    Change ch;
    ch.kind = kind;
    ch.recording = protectionKey(descriptor, datapath_);
    return ch;
}

Change CatalogueFeed::recordingChange(ChangeKind kind, const std::string& descriptor, const KORDdata& d) const {
    Change ch = changeOf(kind, descriptor);
    ch.channel = channelName(d);
    if (cardOf_) std::tie(ch.card, ch.input) = cardOf_(ch.channel);
    using namespace std::chrono;
    ch.startedMs = duration_cast<milliseconds>(fromDateTime(d.started).time_since_epoch()).count();
    ch.sampleRate = d.samplerate;
    ch.path = filePath(d);
    ch.format = formatOfPath(ch.path);
    if (kind == ChangeKind::Finished && d.stopped > d.started)
        ch.frames = std::llround((d.stopped - d.started) * 86400.0 * d.samplerate);
    return ch;
}

void CatalogueFeed::started(const std::string& descriptor, const KORDdata& d) {
    if (!catalogue_) return;
    Change ch = recordingChange(ChangeKind::Started, descriptor, d);
    if (!ch.recording.empty()) catalogue_->note(std::move(ch));
}

void CatalogueFeed::finished(const RecordingFinished& e) {
    if (!catalogue_) return;
    // A recording too short or withdrawn is reported as deleted, without its details.
    const bool gone = e.outcome == FinishOutcome::TooShort || e.outcome == FinishOutcome::Withdrawn;
    Change ch = gone ? changeOf(ChangeKind::Deleted, e.descriptor)
                     : recordingChange(ChangeKind::Finished, e.descriptor, e.data);
    if (!ch.recording.empty()) catalogue_->note(std::move(ch));
}

void CatalogueFeed::converted(const std::string& descriptor, const std::string& audio) {
    if (!catalogue_) return;
    Change ch = changeOf(ChangeKind::Converted, descriptor);
    ch.path = audio;
    ch.format = formatOfPath(audio);
    if (!ch.recording.empty()) catalogue_->note(std::move(ch));
}

void CatalogueFeed::news(const RecordingNews& n) {
    if (!catalogue_) return;
    Change ch = changeOf(n.kind == RecordingNews::Deleted ? ChangeKind::Deleted : ChangeKind::Protected, n.descriptor);
    ch.protect = n.kind == RecordingNews::Protected;
    if (ch.recording.empty()) return;
    // Deletions leave seenMarks_ as it is; set and taken-away marks update it so checkMarks will
    // not report them again.
    if (n.kind != RecordingNews::Deleted) {
        std::lock_guard lock(marksLock_);
        if (ch.protect)
            seenMarks_.insert(ch.recording);
        else
            seenMarks_.erase(ch.recording);
    }
    catalogue_->note(std::move(ch));
}

void CatalogueFeed::checkMarks() {
    if (!catalogue_ || !marks_) return;
    std::string error;
    // A list that cannot be read says nothing about the marks: what was
    // last seen stands.
    if (!marks_->refresh(error)) return;
    std::lock_guard lock(marksLock_);
    const std::set<std::string>& now = marks_->keys();
    // Equal sets mean nothing changed since the last check or news.
    if (now == seenMarks_) return;
    auto note = [&](const std::string& key, bool on) {
        Change ch;
        ch.kind = ChangeKind::Protected;
        ch.recording = key;
        ch.protect = on;
        catalogue_->note(std::move(ch));
    };
    for (const std::string& key : now)
        if (!seenMarks_.count(key)) note(key, true);
    for (const std::string& key : seenMarks_)
        if (!now.count(key)) note(key, false);
    seenMarks_ = now;
}

}  // namespace kord
