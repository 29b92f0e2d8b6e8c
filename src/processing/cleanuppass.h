#pragma once
// One pass of the cleanup over the data folder: the rules that decide which
// recordings go, and their deletion. The thread (cleanup.h) decides when a
// pass runs; this decides what it deletes.
//
// Rules, each off at 0:
// - age: a recording that started more than `cleanupdays` whole days ago
//   goes, whatever its state (only when the pass is asked for it: once a day);
// - room: while a recording folder's file system has less than
//   `cleanupminfreemb` MiB free, the oldest finished recordings whose audio
//   lies on it go;
// - size: while the recordings in a recording folder take more than
//   `cleanupmaxgb` GiB (the lengths of their audio files, as a file manager
//   shows a folder's size), its oldest finished recordings go. A recording
//   counts in the deepest recording folder that holds its audio, so a
//   channel's folder inside the output folder has a budget of its own.
// Space rules delete only finished recordings (final or failed): never one
// still being recorded or waiting for (or in) conversion. No rule deletes a
// protected recording (protectedlist.h) or one the converter holds
// (inuse.h). A deletion takes the audio first and then its descriptor, and is
// logged with the rule that caused it: "Deleted <file> (<rule>)".
//
// The room on a file system is asked once per pass, after the walk; the bytes
// each later deletion frees (the blocks its files took) are counted against
// the shortfall, so a file system whose freed blocks show up late is not
// emptied in one go.
//
// Threads: one pass runs on one thread; `terminated` (when given) may be set
// from any other and stops the walk at the next entry.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/datetime.h"
#include "platform/freespace.h"
#include "recording/protectedlist.h"

namespace kord {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

class CleanupPass {
public:
    CleanupPass(CfgSnapshot settings, const FreeSpace& space, const std::atomic<bool>* terminated = nullptr);

    // Walks the data folder once and applies the age rule (when `ageRule`
    // and the limit is set) and the space rules that are set. Returns the
    // number of recordings deleted.
    int run(bool ageRule);

    // Whether a recording folder's file system has less room than the
    // settings ask for (cheap: no walk).
    static bool lowOnSpace(const CfgSnapshot& settings, const FreeSpace& space);

private:
    struct Entry {
        std::string descpath;
        std::string audiopath;
        TDateTime started = 0;
        uint64_t blocks = 0;  // bytes of the blocks the audio and the descriptor take
        uint64_t size = 0;    // the audio's length in bytes
        int folder = -1;      // index into folders_ (deepest holding the audio), -1: none
        dev_t device = 0;     // file system of the audio
        bool finished = false;
        bool gone = false;  // deleted in this pass
    };
    struct Folder {
        std::string path;  // as set
        std::string real;  // links resolved, "" when missing
        dev_t device = 0;
    };

    void walk(const std::string& folder);
    void visit(const std::string& descpath);
    int folderOfAudio(const std::string& audio);
    void applySizeRule();
    void applyRoomRule();
    // Deletes the recording of `descpath` for `rule`, after checking again
    // (under the protected list's lock and the converter's claim) that it may
    // go. True when it went; `bytes` of its files then count as freed.
    bool remove(const std::string& descpath, const std::string& rule, bool onlyFinished);

    const CfgSnapshot cfg_;
    const FreeSpace& space_;
    const std::atomic<bool>* terminated_;
    const bool spaceRules_;
    bool ageRule_ = false;
    TDateTime now_ = 0;
    ProtectedList protected_;
    bool protectedKnown_ = false;
    std::vector<Folder> folders_;
    std::vector<std::pair<std::string, int>> audioFolders_;  // folder of an audio file -> index
    std::vector<Entry> entries_;
    std::map<dev_t, uint64_t> freeAfterWalk_;  // room on each recording folder's file system
    int deleted_ = 0;
};

}  // namespace kord
