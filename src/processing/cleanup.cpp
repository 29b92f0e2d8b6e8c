#include "processing/cleanup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/safepath.h"
#include "platform/threads.h"
#include "processing/mainthread.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"

namespace kord {

namespace {

constexpr std::chrono::milliseconds kFirstCheck = std::chrono::minutes(1);

bool hasKordExtension(const std::string& name) {
    static const std::string ext = ".kord";
    return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace

CleanupThread::CleanupThread(std::shared_ptr<Event> cleanupevent, std::chrono::milliseconds recheck)
    : cleanupevent_(std::move(cleanupevent)), recheck_(recheck) {}

CleanupThread::~CleanupThread() {
    if (!thread_.joinable()) return;
    Terminate();
    cleanupevent_->set();
    WaitFor();
}

void CleanupThread::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void CleanupThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

// Until the next day is due by the clock, but at least a minute (so a pass
// never competes with start-up) and at most `recheck` (so a clock that jumps
// or a machine that sleeps is followed).
std::chrono::milliseconds CleanupThread::nextWait() const {
    int64_t due = millisecondsBetween(now(), lastcleanup_.load() + 1.0);
    auto wait = std::chrono::milliseconds(std::max<int64_t>(due, 0));
    return std::clamp(wait, std::min(kFirstCheck, recheck_), recheck_);
}

void CleanupThread::Execute() {
    setCurrentThreadName("kord-cleanup");
    setCurrentThreadPriority(ThreadPriority::Lowest);
    while (!terminated_.load()) {
        // Woken by a conversion, or by the daily timer.
        cleanupevent_->waitFor(nextWait());
        if (terminated_.load() || cfgOptions().cleanupdays <= 0 || !(now() > lastcleanup_.load() + 1.0))
            continue;
        try {
            Pass();
        } catch (const std::exception& e) {
            showException(e.what());
        }
    }
}

void CleanupThread::Pass() {
    logevent("Cleanup started...");
    deleted_.store(0);
    lastcleanup_.store(now());
    const CfgSnapshot snap = cfgSnapshot();
    datapath_ = snap.datapath;
    folders_ = snap.folders;
    cleanupdays_ = snap.cleanupdays;
    Scan(datapath_, true);
    logevent("Cleanup finished. Deleted " + std::to_string(deleted_.load()) + " recordings");
}

void CleanupThread::Scan(std::string folder, bool recursive) {
    if (terminated_.load()) return;
    if (folder.empty() || folder.back() != '/') folder += '/';
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (!terminated_.load()) {
        dirent* e = readdir(dir);
        if (!e) break;
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + name;
        struct stat st {};
        // Links are not followed: a linked folder could lead back up the tree.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (recursive) Scan(path, recursive);
        } else if (S_ISREG(st.st_mode) && hasKordExtension(name)) {
            try {
                handleDescriptor(path, cleanupdays_, now());
            } catch (const std::exception& ex) {
                showException(ex.what());
            }
        }
    }
    closedir(dir);
}

void CleanupThread::handleDescriptor(const std::string& path, int limit, TDateTime now) {
    KORDdata d{};
    std::string reason;
    if (!readStoredDescriptor(path, datapath_, d, reason)) {
        // A cut or damaged record says nothing reliable about its age or its
        // audio: it is left as it is.
        if (!reason.empty()) logRefusal(path, reason);
        return;
    }
    // Only recordings that lie in the past age: a clock set back must not turn
    // every later recording into an old one.
    if (d.started > now || daysBetween(d.started, now) <= limit) return;
    // The audio goes first: should the machine stop between the two, the
    // descriptor is still there for the next pass to find. Only a file inside
    // the recording folders is deleted; a descriptor naming anything else is
    // kept, so the refusal can be looked into.
    const std::string audio = filePath(d);
    if (!audio.empty() && removeFileInside(audio, folders_, reason) == Placement::Refused) {
        logRefusal(audio, reason + " (named by " + path + ")");
        return;
    }
    deletekordfile(path);
    deleted_.fetch_add(1);
}

}  // namespace kord
