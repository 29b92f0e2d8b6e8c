#include "scheduler/wtimer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "platform/postqueue.h"

namespace kord {

namespace {

class SystemTimer;

// The live timers by id: a firing names its timer by number, so one that was
// destroyed meanwhile is simply not found.
std::mutex liveTimersLock;
std::map<int, SystemTimer*> liveTimers;
int nextId = 1;

class SystemTimer final : public TWaitableTimer {
public:
    SystemTimer() {
        tfd_ = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (tfd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
        efd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (efd_ < 0) {
            close(tfd_);
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
        dispatcher().on(MessageId::TimerFired, [](Message& m) { delivered(m.target); });
        {
            std::lock_guard<std::mutex> g(liveTimersLock);
            id_ = nextId++;
            liveTimers[id_] = this;
        }
        thread_ = std::thread([this] { run(); });
    }

    ~SystemTimer() override {
        {
            std::lock_guard<std::mutex> g(liveTimersLock);
            liveTimers.erase(id_);
        }
        onTimer_ = nullptr;
        {
            std::lock_guard<std::mutex> g(lock_);
            quit_ = true;
        }
        cv_.notify_all();
        wake();
        thread_.join();
        close(tfd_);
        close(efd_);
    }

    void Start(SysTime due) override {
        due_ = due;
        armed_ = true;
        dueNs_.store(due.time_since_epoch().count());
        arm();
    }

    void Stop() override {
        armed_ = false;
        dueNs_.store(0);
        itimerspec off{};
        timerfd_settime(tfd_, 0, &off, nullptr);
        wake();
    }

private:
    // Main thread: a firing has arrived from the waiting thread.
    static void delivered(int id) {
        SystemTimer* t = nullptr;
        {
            std::lock_guard<std::mutex> g(liveTimersLock);
            auto it = liveTimers.find(id);
            if (it != liveTimers.end()) t = it->second;
        }
        if (!t) return;
        // Release the waiting thread however the handler ends.
        struct Done {
            SystemTimer* t;
            ~Done() {
                {
                    std::lock_guard<std::mutex> g(t->lock_);
                    t->handled_ = t->posted_;
                }
                t->cv_.notify_all();
            }
        } done{t};
        // A firing of an earlier arming (Stop or Start came between the
        // expiry and this hand-over) is not this arming's.
        if (!t->armed_ || std::chrono::system_clock::now() < t->due_) return;
        t->armed_ = false;
        if (t->onTimer_) t->onTimer_();
    }

    void arm() {
        const auto ns = dueNs_.load();
        itimerspec when{};
        const auto d = std::chrono::nanoseconds(std::chrono::system_clock::duration(ns));
        when.it_value.tv_sec = static_cast<time_t>(d.count() / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(d.count() % 1000000000);
        if (when.it_value.tv_sec <= 0 && when.it_value.tv_nsec <= 0) when.it_value.tv_nsec = 1;
        timerfd_settime(tfd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
    }

    void wake() {
        const uint64_t one = 1;
        (void)!write(efd_, &one, sizeof one);
    }

    // The waiting thread: the timer or the wake-up, without a time-out.
    void run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(lock_);
                if (quit_) return;
            }
            pollfd fds[2] = {{tfd_, POLLIN, 0}, {efd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                (void)!read(efd_, &n, sizeof n);
            }
            if (!(fds[0].revents & POLLIN)) continue;
            uint64_t expirations = 0;
            if (read(tfd_, &expirations, sizeof expirations) < 0) {
                // The clock was set: the moment stays where it was, so arm for
                // it again against the new clock.
                if (errno == ECANCELED && armed()) arm();
                continue;
            }
            handOver();
        }
    }

    bool armed() const { return dueNs_.load() != 0; }

    // Posts the firing and waits until the main thread has handled it (or the
    // timer is being destroyed).
    void handOver() {
        std::unique_lock<std::mutex> g(lock_);
        const uint64_t seq = ++posted_;
        Message m;
        m.id = MessageId::TimerFired;
        m.target = id_;
        if (!mainQueue().post(std::move(m))) return;
        cv_.wait(g, [&] { return quit_ || handled_ >= seq; });
    }

    int tfd_ = -1, efd_ = -1, id_ = 0;
    std::thread thread_;
    std::atomic<SysTime::duration::rep> dueNs_{0};
    // Main thread only.
    SysTime due_{};
    bool armed_ = false;
    // Between the two threads.
    std::mutex lock_;
    std::condition_variable cv_;
    bool quit_ = false;
    uint64_t posted_ = 0, handled_ = 0;
};

class SimulatedTimer final : public TWaitableTimer {
public:
    explicit SimulatedTimer(ManualClock& c) : clock_(c) {}
    ~SimulatedTimer() override { Stop(); }
    void Start(SysTime due) override {
        Stop();
        alarm_ = clock_.addAlarm(due, [this] {
            alarm_ = 0;
            if (onTimer_) onTimer_();
        });
    }
    void Stop() override {
        if (alarm_) clock_.cancelAlarm(alarm_);
        alarm_ = 0;
    }

private:
    ManualClock& clock_;
    ManualClock::AlarmId alarm_ = 0;
};

}  // namespace

std::unique_ptr<TWaitableTimer> makeSystemTimer() { return std::make_unique<SystemTimer>(); }
std::unique_ptr<TWaitableTimer> makeSimulatedTimer(ManualClock& clock) {
    return std::make_unique<SimulatedTimer>(clock);
}

std::unique_ptr<TWaitableTimer> makeClockTimer() {
    if (auto* manual = dynamic_cast<ManualClock*>(&clock())) return makeSimulatedTimer(*manual);
    return makeSystemTimer();
}

}  // namespace kord
