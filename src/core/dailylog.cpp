#include "core/dailylog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/eventlog.h"
#include "core/notice.h"
#include "core/statuslog.h"
#include "platform/clock.h"
#include "platform/folderfd.h"
#include "platform/paths.h"

namespace kord {

namespace {

// Appends `text` to `path`; on failure says why and leaves in `text` what did
// not get out (a full disk can take part of it).
bool appendTo(const std::string& path, std::string& text, std::string& error) {
    // The log folder is the user's (followed when it is a link); the file in
    // it is never opened through a link, so nobody who can write into the
    // folder can have the lines appended to a file of theirs.
    int err = 0;
    UniqueFd dir = openUserFolder(folderOf(path), false, err);
    if (!dir && err == ENOENT) dir = openUserFolder(folderOf(path), true, err);
    UniqueFd file;
    if (dir) file = openForAppend(dir.get(), fileNameOf(path), 0666, err);
    if (!file) {
        error = path + ": " + std::strerror(err);
        return false;
    }
    const int fd = file.get();
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Lines that reached the kernel survive a killed process; this makes them
    // survive a lost power supply too. Once a second at most.
    if (done > 0) ::fdatasync(fd);
    text.erase(0, done);
    if (err == 0) return true;
    error = path + ": " + std::strerror(err);
    return false;
}

}  // namespace

std::string dailyLogPath(const std::string& logpath, TDateTime when) {
    CalendarTime c = decodeDateTime(when);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", c.year, c.month, c.day);
    std::string dir = logpath;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

DailyLogFile::~DailyLogFile() {
    {
        std::lock_guard g(m_);
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void DailyLogFile::open(const std::string& logpath) {
    bool first = false;
    {
        std::lock_guard g(m_);
        logpath_ = logpath;
        first = !open_;
        open_ = true;
        stop_ = false;
    }
    if (!first) return;
    // The lines logged before the folder was known (the start-up's first ones),
    // and any logged while no run was open.
    const StatusLog& log = statusLog();
    const size_t gone = log.total() - log.lines().size();
    if (handedOver_ < gone) handedOver_ = gone;  // let go before they could be written
    // Their dates are not kept: they are of this start-up, moments ago.
    for (; handedOver_ < log.total(); ++handedOver_) add(log.lines()[handedOver_ - gone], now());
    statusLog().setRecorder([this](const std::string& l, TDateTime when) {
        add(l, when);
        ++handedOver_;
    });
    if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
}

bool DailyLogFile::isOpen() const {
    std::lock_guard g(m_);
    return open_;
}

void DailyLogFile::add(const std::string& line, TDateTime when) {
    const std::string path = dailyLogPath(logpath_, when);
    std::lock_guard g(m_);
    if (pending_.empty() || pending_.back().path != path) pending_.push_back({path, {}});
    pending_.back().text += line;
    pending_.back().text += '\n';
}

bool DailyLogFile::flush(std::string* error) {
    std::lock_guard f(flushing_);
    std::vector<Pending> batch;
    {
        std::lock_guard g(m_);
        batch.swap(pending_);
    }
    std::string why;
    size_t i = 0;
    for (; i < batch.size(); ++i)
        if (!appendTo(batch[i].path, batch[i].text, why)) break;
    if (i == batch.size()) return true;
    // What did not get out goes back in front of what arrived meanwhile, in
    // order, for the next try.
    {
        std::lock_guard g(m_);
        std::vector<Pending> rest(std::make_move_iterator(batch.begin() + static_cast<ptrdiff_t>(i)),
                                  std::make_move_iterator(batch.end()));
        for (auto& p : pending_) {
            if (!rest.empty() && rest.back().path == p.path)
                rest.back().text += p.text;
            else
                rest.push_back(std::move(p));
        }
        pending_.swap(rest);
    }
    if (error) *error = why;
    return false;
}

void DailyLogFile::run() {
    std::string said;  // the failure last said
    std::unique_lock g(m_);
    while (!stop_) {
        wake_.wait_for(g, std::chrono::seconds(1));
        if (stop_) break;
        if (pending_.empty()) continue;
        g.unlock();
        // A failure is tried again a second later, and at close. It is said
        // once in the status log (the line waits with the others), so a log
        // file that cannot be written is not missed until the program ends.
        std::string why;
        if (flush(&why))
            said.clear();
        else if (why != said)
            logevent("Could not save log file: " + (said = why));
        g.lock();
    }
}

void DailyLogFile::close() {
    {
        std::lock_guard g(m_);
        if (!open_) return;
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    statusLog().setRecorder(nullptr);
    std::string why;
    const bool ok = flush(&why);
    {
        // The run ends here: what could not be written is named in the
        // notice and goes no further.
        std::lock_guard g(m_);
        open_ = false;
        pending_.clear();
    }
    if (!ok) showNotice({"Could not save log file", why, NoticeKind::Error});
}

DailyLogFile& dailyLogFile() {
    static DailyLogFile f;
    return f;
}

void storeStatusLog(const std::string& logpath) {
    DailyLogFile& f = dailyLogFile();
    if (!f.isOpen()) f.open(logpath);  // a start-up that ended before the settings were read
    f.close();
}

}  // namespace kord
