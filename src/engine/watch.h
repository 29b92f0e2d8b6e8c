#pragma once
// The engine's eyes once a second: it reads every channel, card and
// recording folder, hands the readings to the alarm checks and, when a
// status box is set, publishes the snapshot `--status` and the metrics
// endpoint serve. Reading a channel takes its card's channel-list lock for a
// moment, never the driver's thread.
//
// Threads: main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarmchecks.h"
#include "monitor/snapshot.h"
#include "platform/clock.h"
#include "recording/capturemodule.h"
#include "recording/channel.h"
#include "recording/finished.h"

namespace kord {

class RecorderWatch {
public:
    // Free space is read every kFolderInterval: statvfs is cheap but a
    // network folder may not answer at once.
    static constexpr std::chrono::seconds kFolderInterval{5};

    explicit RecorderWatch(AlarmBoard& board) : board_(board), checks_(board) {}

    // `catalogueBacklog`: changes waiting for the fleet's catalogue, -1 when none is set.
    void tick(const std::vector<std::unique_ptr<TChannel>>& channels, CaptureModule& captures,
              int queueLength, int64_t catalogueBacklog = -1);
    // Where the snapshots go, and the program's name they carry.
    void publishTo(SnapshotBox* box, std::string program) {
        box_ = box;
        program_ = std::move(program);
    }
    // The converter's result for a recording.
    void converted(const std::string& audio, bool ok, const std::string& why);
    // A recording finished (recording/finished.h), told once.
    void finished(const RecordingFinished& e) { ++finished_[static_cast<size_t>(e.outcome)]; }
    // Recordings that finished this way since the start.
    uint64_t finishedCount(FinishOutcome o) const { return finished_[static_cast<size_t>(o)]; }

private:
    void readFolders(const std::vector<std::unique_ptr<TChannel>>& channels);

    AlarmBoard& board_;
    AlarmChecks checks_;
    SnapshotBox* box_ = nullptr;
    std::string program_;
    MonoTime nextFolders_{};
    std::vector<FolderReading> folders_;
    std::array<uint64_t, 4> finished_{};  // by FinishOutcome
};

}  // namespace kord
