#include "processing/cleanup.h"

#include <algorithm>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "processing/cleanuppass.h"
#include "processing/mainthread.h"

namespace kord {

namespace {

constexpr std::chrono::milliseconds kFirstCheck = std::chrono::minutes(1);
// How often the room is looked at while the free-space rule is set, and how
// often the size rule walks the data folder between two daily passes.
constexpr std::chrono::milliseconds kRoomCheck = std::chrono::minutes(5);
constexpr TDateTime kSizeCheck = 1.0 / 24;
// A disk that stays short of room (everything on it protected, say) is
// walked again at most this often, however many conversions wake the thread.
constexpr TDateTime kRoomPassGap = 5.0 / (24 * 60);

}  // namespace

CleanupThread::CleanupThread(std::shared_ptr<Event> cleanupevent, std::chrono::milliseconds recheck,
                             std::shared_ptr<const FreeSpace> space)
    : cleanupevent_(std::move(cleanupevent)),
      recheck_(recheck),
      space_(space ? std::move(space) : std::make_shared<SystemFreeSpace>()) {}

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
// or a machine that sleeps is followed); while the room rule is set, at most
// the room check's interval.
std::chrono::milliseconds CleanupThread::nextWait(bool roomRule) const {
    int64_t due = millisecondsBetween(now(), lastcleanup_.load() + 1.0);
    auto wait = std::chrono::milliseconds(std::max<int64_t>(due, 0));
    const auto most = roomRule ? std::min(recheck_, kRoomCheck) : recheck_;
    return std::clamp(wait, std::min(kFirstCheck, most), most);
}

void CleanupThread::Execute() {
    setCurrentThreadName("kord-cleanup");
    setCurrentThreadPriority(ThreadPriority::Lowest);
    bool roomRule = false;
    while (!terminated_.load()) {
        // Woken by a conversion, or by the timer.
        cleanupevent_->waitFor(nextWait(roomRule));
        if (terminated_.load()) continue;
        try {
            const CfgSnapshot snap = cfgSnapshot();
            roomRule = snap.cleanupminfreemb > 0;
            const bool spaceRules = roomRule || snap.cleanupmaxgb > 0;
            if (snap.cleanupdays <= 0 && !spaceRules) continue;
            if (now() > lastcleanup_.load() + 1.0)
                Pass();
            else if ((snap.cleanupmaxgb > 0 && !(now() < lastspace_ + kSizeCheck)) ||
                     (!(now() < lastspace_ + kRoomPassGap) && CleanupPass::lowOnSpace(snap, *space_)))
                SpacePass(snap);
        } catch (const std::exception& e) {
            showException(e.what());
        }
    }
}

void CleanupThread::Pass() {
    logevent("Cleanup started...");
    deleted_.store(0);
    lastcleanup_.store(now());
    lastspace_ = now();
    CleanupPass pass(cfgSnapshot(), *space_, &terminated_);
    deleted_.store(pass.run(true));
    logevent("Cleanup finished. Deleted " + std::to_string(deleted_.load()) + " recordings");
}

void CleanupThread::SpacePass(const CfgSnapshot& snap) {
    lastspace_ = now();
    CleanupPass pass(snap, *space_, &terminated_);
    const int n = pass.run(false);
    deleted_.store(n);
    if (n > 0) logevent("Cleanup finished. Deleted " + std::to_string(n) + " recordings");
}

}  // namespace kord
