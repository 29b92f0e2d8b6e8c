#pragma once
// Recordings a killed run left open. Their descriptors still say status 1
// ("recording"), with the stop time equal to the start and no peak, although
// their WAV files hold everything up to the last second before the kill. At
// the next start they are finished from the audio itself: the stop time from
// the audio's length, the peak read from its samples; then they go where a
// finished recording goes (status 2 and the compression queue when the output
// format needs a conversion, else status 3).
//
// Only descriptors already on disk before this run's channels start are
// considered, and only those of the two newest days (a recording is split at
// least every three hours, so the files open at a kill started within them).
// The descriptor names the audio file, wherever the channel wrote it then; the
// channel's folder today does not matter. The file is only touched when it
// lies in one of the recording folders of the settings (the output folder and
// the folder of every channel in use, see recordingFolders), the folders the
// converter and the clean-up also keep to; it is opened through its folder,
// without following links. A descriptor whose audio lies elsewhere, is not a
// 16-bit PCM WAV or cannot be read is left as it is, with a log line.
//
// A recording whose WAV holds its header and no audio (a kill just after a
// split) is finished as an empty recording: final, length 0, never converted.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "recording/korddata.h"

namespace kord {

struct config;

// Descriptor files of the two newest day folders under `datapath`.
std::vector<std::string> recentDescriptors(const std::string& datapath);

// What the finishing needs, taken from the settings before this run's
// channels start: the candidates (recentDescriptors), the recording folders
// their audio must lie in and the normalize setting.
struct RecoveryPlan {
    std::vector<std::string> candidates;
    std::vector<std::string> folders;
    bool normalize = false;
};
RecoveryPlan planRecovery(const config& c);

// What the audio of an unfinished recording says about it.
struct RecoveredAudio {
    int64_t frames = 0;
    int32_t peak = 0;
    int channels = 0;
    int rate = 0;
};
// Reads a 16-bit PCM WAV file, open for reading and writing as `fd`, whose
// header may lag behind its data: the data chunk runs to the end of the file
// (whole frames). Brings the header's sizes up to date when they differ.
// False with `error` set when it is no such file.
bool recoverAudio(int fd, RecoveredAudio& out, std::string& error);

// Finishes one descriptor at status 1 (see above) and posts it to the main
// thread (written there; queued when it waits for conversion). `folders` are
// the recording folders the audio must lie in; `normalize` is the setting of
// that name. False when it was left as is.
bool finishUnfinished(const std::string& kordpath, const std::vector<std::string>& folders, bool normalize);

// Runs the finishing of `candidates` on a thread of its own, so that reading
// hours of audio never holds up the start-up. Stops early when destroyed.
class UnfinishedRecordings {
public:
    explicit UnfinishedRecordings(RecoveryPlan plan);
    ~UnfinishedRecordings();
    UnfinishedRecordings(const UnfinishedRecordings&) = delete;
    UnfinishedRecordings& operator=(const UnfinishedRecordings&) = delete;
    void wait();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kord
