#pragma once
// The checks that raise and clear the alarms, from readings the engine takes
// about once a second of its channels, cards and recording folders. Each
// check raises its alarm once when its condition starts and clears it once
// when it ends (or when its subject is gone: a channel removed, renamed or
// disarmed). A threshold of 0 turns its alarm off, clearing it.
//
//   silence      a channel writing a file whose peak stayed below the level
//                for the time (the frames counted by the channel)
//   clipping     an armed channel at full scale for the time
//   not-writing  an armed channel that should write and has written no frame
//                for kNotWritingAfter (any cause: folder, rights, path, disk,
//                a card that delivers nothing)
//   card-unavailable  a card lost or missing
//   disk-space   a recording folder's file system with less free space than
//                the threshold; its text tells the hours left at the rate
//                written there now
//   conversion-failed the converter gave up on a file of a folder; cleared
//                by the next file of that folder it converts
//
// Threads: main thread only.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "alarms/alarmboard.h"
#include "config/config.h"

namespace kord {

struct ChannelReading {
    std::string name;
    bool armed = false;      // armed and attached to its card
    bool wantsFile = false;  // armed manual, or voice-activated with a file open or refused
    bool writing = false;    // a file open and being written (not in an outage)
    uint64_t writtenFrames = 0;
    int64_t quietFrames = 0;
    int64_t clipFrames = 0;
    int rate = 0;  // of the frames above
    std::string notRecording;
};

struct CardReading {
    std::string name;
    bool available = true;
    std::string why;  // when it is not
};

struct FolderReading {
    std::string path;
    bool known = false;  // its free space could be read
    uint64_t freeBytes = 0;
    double bytesPerSecond = 0;  // written into its file system now
};

class AlarmChecks {
public:
    static constexpr std::chrono::seconds kNotWritingAfter{10};

    explicit AlarmChecks(AlarmBoard& board) : board_(board) {}

    void channels(const std::vector<ChannelReading>& list, const alarmsettings& s);
    void cards(const std::vector<CardReading>& list);
    void folders(const std::vector<FolderReading>& list, const alarmsettings& s);
    // A conversion's result; `folder` is the recording's folder.
    void conversion(const std::string& folder, const std::string& file, bool ok, const std::string& why);

    // The level a channel's silence is counted below, on 0..32767.
    static int silenceLevel(int dbfs);

private:
    struct Progress {
        uint64_t frames = 0;
        MonoTime since{};
    };
    void notWriting(const ChannelReading& r, MonoTime now);

    AlarmBoard& board_;
    std::map<std::string, Progress> progress_;
};

}  // namespace kord
