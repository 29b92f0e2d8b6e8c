// The host: creation and destruction, its thread of the driver's
// notifications, and the operations that only switch the driver on and off.
// Opening a driver is in hostdriver.cpp, the period path in hostperiod.cpp.
#include "capture_drivers/asiohost.h"

#include <semaphore.h>

#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/eventlog.h"
#include "platform/threads.h"

namespace kord {

// ---------------------------------------------------------------------------
// The host thread's queue of notifications: a bounded multi-producer queue
// that keeps the order of the posts (Vyukov's sequence-numbered ring) and a
// semaphore that wakes the host thread. Posting never allocates or blocks.

struct TAsioHost::Queue {
    static constexpr size_t kSize = 1024;
    struct Cell {
        std::atomic<size_t> seq;
        Msg m;
    };
    std::array<Cell, kSize> cells;
    alignas(64) std::atomic<size_t> enq{0};
    alignas(64) std::atomic<size_t> deq{0};
    sem_t sem;
    Queue() {
        for (size_t i = 0; i < kSize; ++i) cells[i].seq.store(i, std::memory_order_relaxed);
        sem_init(&sem, 0, 0);
    }
    ~Queue() { sem_destroy(&sem); }
    bool push(const Msg& m, bool wake) {
        size_t pos = enq.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells[pos & (kSize - 1)];
            size_t seq = c.seq.load(std::memory_order_acquire);
            intptr_t dif = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (dif == 0) {
                if (enq.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    c.m = m;
                    c.seq.store(pos + 1, std::memory_order_release);
                    if (wake) sem_post(&sem);
                    return true;
                }
            } else if (dif < 0) {
                return false;  // full
            } else {
                pos = enq.load(std::memory_order_relaxed);
            }
        }
    }
    bool pop(Msg& out) {  // single consumer
        size_t pos = deq.load(std::memory_order_relaxed);
        Cell& c = cells[pos & (kSize - 1)];
        size_t seq = c.seq.load(std::memory_order_acquire);
        if (static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1) < 0) return false;
        out = c.m;
        c.seq.store(pos + kSize, std::memory_order_release);
        deq.store(pos + 1, std::memory_order_relaxed);
        return true;
    }
};

// ---------------------------------------------------------------------------
// Creation and the host thread

TAsioHost::TAsioHost(DriverFolders folders) : FAsioDriverList(std::move(folders)) {
    calls_.owner = this;
    calls_.period = &TAsioHost::onPeriod;
    calls_.notify = &TAsioHost::onNotify;
    queue_ = std::make_unique<Queue>();
    FAsioDriverList.UpdateList();
    thread_ = std::thread([this] { threadMain(); });
}

TAsioHost::~TAsioHost() {
    {
        std::lock_guard g(lock_);
        SetActive(false);
        CloseDriver();
    }
    // Stop the host thread: a message with the stop marker.
    Msg stop;
    stop.notice = -1;
    while (!queue_->push(stop, true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread_.joinable()) thread_.join();
}

void TAsioHost::post(const Msg& m) {
    postedCount_.fetch_add(1, std::memory_order_acq_rel);
    // A full queue (a driver sending a thousand notices unheard) drops the notice.
    if (!queue_->push(m, true)) doneCount_.fetch_add(1, std::memory_order_acq_rel);
}

bool TAsioHost::WaitIdle(int timeoutMs) {
    uint64_t target = postedCount_.load(std::memory_order_acquire);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (doneCount_.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

void TAsioHost::threadMain() {
    // Only notifications run here, never audio: the normal class suits it.
    setCurrentThreadName("kord-asiohost");
    for (;;) {
        while (sem_wait(&queue_->sem) != 0) {
        }
        std::lock_guard g(lock_);
        Msg m;
        while (queue_->pop(m)) {
            if (m.notice == -1) return;
            try {
                handle(m);
            } catch (const std::exception& e) {
                // An error of a handler is logged; the host thread goes on.
                logevent(std::string("Exception detected: ") + e.what());
            }
            doneCount_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

void TAsioHost::onNotify(void* owner, int32_t notice, double value) {
    static_cast<TAsioHost*>(owner)->post(Msg{notice, value});
}

void TAsioHost::handle(const Msg& m) {
    if (!driver_) return;  // notices without a driver are ignored
    switch (m.notice) {
        case KORD_NOTICE_RESET:
        case KORD_NOTICE_BUFFER_SIZE:
            if (OnResetRequest)
                OnResetRequest(*this);
            else
                Reset();
            break;
        case KORD_NOTICE_LATENCY:
            FInputLatency = driver_->ops().latency(driver_->driver());
            if (OnLatencyChanged) OnLatencyChanged(*this);
            break;
        case KORD_NOTICE_RATE:
            SetSampleRate(m.value);
            if (OnSampleRateChanged) OnSampleRateChanged(*this);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Operations

TAsioChannelInfo TAsioHost::GetInputChannelInfo(int index) const {
    if (index < 0 || index >= FInputChannelCount || index >= static_cast<int>(FInputChannelInfos.size()))
        throw EAsioError("Index out of bounds " + std::to_string(index));
    return FInputChannelInfos[static_cast<size_t>(index)];
}

void TAsioHost::SetActive(bool value) {
    std::lock_guard g(lock_);
    if (!driver_) value = false;
    if (value == FActive) return;
    if (value) {
        if (driver_->ops().start(driver_->driver(), FBufferSize) == 0)
            FActive = true;
        else
            driver_->ops().stop(driver_->driver());
    } else {
        FActive = false;
        driver_->ops().stop(driver_->driver());  // returns when no more periods come
    }
}

template <class F>
void TAsioHost::whileStopped(F&& change) {
    std::lock_guard g(lock_);
    const bool was = FActive;
    if (was) SetActive(false);
    change();
    if (was) SetActive(true);
}

void TAsioHost::SetOnBufferSwitch32(TBufferSwitchEvent32 handler) {
    whileStopped([&] { FOnBufferSwitch32 = std::move(handler); });
}

void TAsioHost::SetSampleRate(double value) {
    std::lock_guard g(lock_);
    value = std::fabs(value);
    if (value == 0 || value > 1048575) value = 44100;
    if (driver_ && driver_->ops().can_rate(driver_->driver(), value) != 0) return;
    if (value == FSampleRate) return;
    if (driver_) driver_->ops().set_rate(driver_->driver(), value);
    FSampleRate = value;
}

int32_t TAsioHost::Control(int32_t request, void* arg) {
    std::lock_guard g(lock_);
    return driver_ ? driver_->ops().control(driver_->driver(), request, arg) : -1;
}

void TAsioHost::Reset() {
    std::lock_guard g(lock_);
    if (OnReset) OnReset(*this);
    OpenDriver();
}

}  // namespace kord
