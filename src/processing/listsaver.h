#pragma once
// ListSaver: writes the compression queue's list files on a thread of its own,
// so the main thread never waits for a disk (two flushes per change otherwise).
// Changes that arrive while a file is being written are coalesced: only the
// newest content of each file is written next. Each write replaces the file
// whole (temporary file and rename), so a crash leaves the old list or the
// new one. A write that fails is logged once, kept, and tried again a few
// seconds later or with the next change.
//
// Threads: save and flush from any thread; the writing happens on the saver's
// own thread.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kord {

class ListSaver {
public:
    explicit ListSaver(std::chrono::milliseconds retry = std::chrono::seconds(5));
    // Writes what is still waiting, then ends the thread.
    ~ListSaver();
    ListSaver(const ListSaver&) = delete;
    ListSaver& operator=(const ListSaver&) = delete;

    // Hands over the new content of the list file at `path`.
    void save(const std::string& path, std::vector<std::string> lines);
    // Waits until everything handed over has been written or has failed once.
    void flush();
    // Ends the thread; contents still waiting are dropped (the owner writes
    // its final lists itself). Later saves are ignored.
    void stop();

private:
    void run();

    std::chrono::milliseconds retry_;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<std::string>> pending_;
    std::set<std::string> deferred_;  // failed, waiting for the retry time
    std::set<std::string> failed_;    // last write failed (and was logged)
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace kord
