#pragma once
// Recordings in use: while the converter works on a recording, the browser
// must not delete it underneath, and while the browser deletes one, the
// converter must not start on it. Both claim the recording by its descriptor
// path for as long as they work on it. The converter waits for a claim; the
// browser only tries and leaves a recording that is busy alone.
//
// Threads: any. Claims are held within this process; one recorder runs per
// data folder, so no other process converts its recordings.
#include <string>

namespace kord {

class RecordingClaim {
public:
    enum class Mode { Wait, Try };
    // Claims the recording of the descriptor at `descpath`; with Mode::Try
    // held() is false when someone else holds it.
    RecordingClaim(const std::string& descpath, Mode mode);
    ~RecordingClaim();
    RecordingClaim(const RecordingClaim&) = delete;
    RecordingClaim& operator=(const RecordingClaim&) = delete;
    bool held() const { return held_; }

    // Whether some thread holds the recording of `descpath` now.
    static bool busy(const std::string& descpath);

private:
    std::string key_;
    bool held_ = false;
};

}  // namespace kord
