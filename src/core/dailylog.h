#pragma once
// The daily log files: "YYYY-MM-DD.log" in the log folder, one line per text line.
//
// Lines are appended while the program runs, not only at its end: a process
// that is killed, or a machine that loses power, keeps every line written up
// to about a second before. The main thread hands each line over as it
// reaches the status log; a writer thread of its own appends what waits at
// least once a second, so a slow or full disk never holds up the main thread.
// A line goes to the file of the date on which it was logged, and the file
// gets the lines in the order the status log does.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/datetime.h"

namespace kord {

// logpath + "/" + the date of `when` as YYYY-MM-DD + ".log".
std::string dailyLogPath(const std::string& logpath, TDateTime when);

class DailyLogFile {
public:
    DailyLogFile() = default;
    ~DailyLogFile();
    DailyLogFile(const DailyLogFile&) = delete;
    DailyLogFile& operator=(const DailyLogFile&) = delete;

    // Main thread. Starts appending to the daily files in `logpath`: the lines
    // already in the status log first, then every line that reaches it. A
    // second call only changes the folder for lines to come.
    void open(const std::string& logpath);
    // Main thread: what the status log calls for each new line, logged at `when`.
    void add(const std::string& line, TDateTime when);
    // Any thread. Appends what waits now. False, with the system's text in
    // `error`, when some of it could not be written; it stays waiting and is
    // tried again with the next flush, so nothing already written is lost.
    bool flush(std::string* error = nullptr);
    // Main thread at shutdown: stops the writer thread and appends what still
    // waits. On failure the notice "Could not save log file" with the
    // system's text goes to the user interface, and shutdown goes on; the
    // lines that could not be written are dropped with the run.
    void close();
    bool isOpen() const;

private:
    void run();

    struct Pending {
        std::string path;  // the daily file of the line's date
        std::string text;  // whole lines, each ended by "\n"
    };

    mutable std::mutex m_;
    std::condition_variable wake_;
    std::vector<Pending> pending_;
    std::string logpath_;
    size_t handedOver_ = 0;  // status log lines already added, of its total (main thread)
    bool open_ = false;
    bool stop_ = false;
    std::mutex flushing_;  // one flush at a time (writer thread and close)
    std::thread writer_;
};

// The daily log of this program run.
DailyLogFile& dailyLogFile();

// Shutdown: closes the daily log of this run (see DailyLogFile::close),
// opening it on `logpath` first when the start-up never did.
void storeStatusLog(const std::string& logpath);

}  // namespace kord
