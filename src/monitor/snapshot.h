#pragma once
// The recorder's state at one moment, as people and monitoring systems read
// it: `kordasio --status` prints it as JSON, the metrics endpoint as
// Prometheus text. The engine fills one on the main thread about once a
// second and publishes it whole (SnapshotBox); the servers' threads only
// ever read a published one, so they never touch the running channels.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kord {

struct CardSnapshot {
    std::string name;
    // "running", "stopped", "unavailable" (lost while it ran) or "missing"
    // (a channel waits for it)
    std::string state;
    int rate = 0;       // Hz the card runs at
    uint64_t lostPeriods = 0;
};

struct ChannelSnapshot {
    std::string name;
    std::string card;  // the card's name
    bool armed = false;
    bool recording = false;  // a file is open and being written
    std::string file;        // the file being written, "" when none
    double fileSeconds = 0;  // audio in that file
    uint64_t fileBytes = 0;
    // Audio written since the recorder started, all files together.
    double recordedSecondsTotal = 0;
    double peakDbfs = -96;  // the last block's peak
    std::string notRecording;  // why an armed channel writes nothing, "" otherwise
    std::vector<std::string> alarms;  // the kinds active on this channel
};

struct FolderSnapshot {
    std::string path;
    uint64_t freeBytes = 0;
    double hoursLeft = -1;  // at the current write rate; -1 when nothing is written there
};

struct AlarmSnapshot {
    std::string kind;
    std::string subject;
    std::string text;
    int64_t since = 0;  // Unix seconds
};

struct StatusSnapshot {
    std::string program;  // "kordasio" or "kordwdm"
    int64_t pid = 0;
    int64_t time = 0;  // Unix seconds the snapshot was taken
    std::vector<CardSnapshot> cards;
    std::vector<ChannelSnapshot> channels;
    std::vector<FolderSnapshot> folders;
    int conversionQueue = 0;
    // Changes waiting in the catalogue's outbox; -1: no catalogue set.
    int64_t catalogueBacklog = -1;
    std::vector<AlarmSnapshot> alarms;
};

// The latest published snapshot. Any thread.
class SnapshotBox {
public:
    void publish(std::shared_ptr<const StatusSnapshot> s) {
        std::lock_guard g(m_);
        s_ = std::move(s);
    }
    // Null until the first publish.
    std::shared_ptr<const StatusSnapshot> latest() const {
        std::lock_guard g(m_);
        return s_;
    }

private:
    mutable std::mutex m_;
    std::shared_ptr<const StatusSnapshot> s_;
};

}  // namespace kord
