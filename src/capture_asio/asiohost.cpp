// The host: creation and destruction, its thread of the driver's
// notifications, and the operations that run with the driver stopped or only
// switch it on and off. Opening a driver is in hostdriver.cpp, the period path
// on the driver's thread in hostperiod.cpp.
#include "capture_asio/asiohost.h"

#include <semaphore.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "capture_asio/hostcallbacks.h"
#include "core/eventlog.h"
#include "platform/threads.h"

namespace kord {

// ---------------------------------------------------------------------------
// The host thread's queue of control notifications: a bounded multi-producer
// queue that keeps the order of the posts (Vyukov's sequence-numbered ring) and
// a semaphore that wakes the host thread. Posting never allocates or blocks.

struct TCustomAsioHostBasic::Msg {
    int32_t msg = 0;
    int32_t wparam = 0;
    int64_t lparam = 0;
    double value = 0;
};

struct TCustomAsioHostBasic::Queue {
    // kSize must stay a power of two: slots are found with pos & (kSize - 1), so position 1024
    // wraps back to slot 0.
    static constexpr size_t kSize = 1024;
    struct Cell {
        // The cell's turn counter: it equals pos while the slot is free for the producer at pos,
        // pos + 1 once that producer has filled it, and pos + kSize after the consumer has emptied
        // it.
        std::atomic<size_t> seq;
        Msg m;
    };
    std::array<Cell, kSize> cells;
    // Each counter starts on its own 64-byte boundary, so the producers' stores to enq and the
    // consumer's stores to deq do not land on the same cache line.
    alignas(64) std::atomic<size_t> enq{0};
    alignas(64) std::atomic<size_t> deq{0};
    sem_t sem;
    Queue() {
        // Slot i starts free for position i, so the first 1024 pushes find dif == 0 without
        // waiting.
        for (size_t i = 0; i < kSize; ++i) cells[i].seq.store(i, std::memory_order_relaxed);
        // The semaphore is shared only between this process's threads and starts at zero, so the
        // host thread sleeps until the first push wakes it.
        sem_init(&sem, 0, 0);
    }
    ~Queue() { sem_destroy(&sem); }
    bool push(const Msg& m, bool wake) {
        size_t pos = enq.load(std::memory_order_relaxed);
        for (;;) {
            Cell& c = cells[pos & (kSize - 1)];
            size_t seq = c.seq.load(std::memory_order_acquire);
            // Example: at pos 1024, slot 0 was filled at position 0 and not yet popped, so seq is
            // 1 and dif is -1023, which means the ring is full. If seq is 1025, another producer
            // has already claimed 1024, so dif > 0.
            intptr_t dif = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (dif == 0) {
                // A failed compare_exchange_weak writes the current enq into pos and the loop
                // retries there. Only the winning producer writes this cell.
                if (enq.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    c.m = m;
                    // This release store publishes c.m to the acquire load in pop. The consumer
                    // never reads a half-written Msg.
                    c.seq.store(pos + 1, std::memory_order_release);
                    // Each successful push with wake adds one to the semaphore, so its count
                    // follows the number of posts.
                    if (wake) sem_post(&sem);
                    return true;
                }
            } else if (dif < 0) {
                return false;  // full
            } else {
                // Another producer took this position after pos was read, so start again from the
                // current enq.
                pos = enq.load(std::memory_order_relaxed);
            }
        }
    }
    bool pop(Msg& out) {  // single consumer
        size_t pos = deq.load(std::memory_order_relaxed);
        Cell& c = cells[pos & (kSize - 1)];
        size_t seq = c.seq.load(std::memory_order_acquire);
        // Example: pos 3 with seq 3 gives -1, meaning the slot is empty or a producer is still
        // writing it.
        if (static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1) < 0) return false;
        out = c.m;
        // pos + kSize frees the slot for the producer that reaches position pos + 1024.
        c.seq.store(pos + kSize, std::memory_order_release);
        // A relaxed store is enough here because only the host thread reads or writes deq.
        deq.store(pos + 1, std::memory_order_relaxed);
        return true;
    }
};

// ---------------------------------------------------------------------------
// TAsioTimeSub

TAsioTimeSub::TAsioTimeSub() {
    FBufferTime.timeInfo.speed = 1.0;
    FBufferTime.timeInfo.sampleRate = 44100.0;
    FBufferTime.timeInfo.samplePosition = TAsioInt64::from(0);
    FBufferTime.timeInfo.flags = atSystemTimeValid | atSamplePositionValid | atSampleRateValid | atSpeedValid;
}

// All three setters compare first, so OnChanged fires only on a real change. A NaN never compares
// equal, so setting one always notifies.
void TAsioTimeSub::SetSamplePos(int64_t v) {
    if (v == SamplePos()) return;
    FBufferTime.timeInfo.samplePosition = TAsioInt64::from(v);
    if (OnChanged) OnChanged();
}

void TAsioTimeSub::SetSpeed(double v) {
    if (v == Speed()) return;
    FBufferTime.timeInfo.speed = v;
    if (OnChanged) OnChanged();
}

void TAsioTimeSub::SetSampleRate(double v) {
    if (v == SampleRate()) return;
    FBufferTime.timeInfo.sampleRate = v;
    if (OnChanged) OnChanged();
}

// ---------------------------------------------------------------------------
// TCustomAsioHostBasic: creation and the host thread

TCustomAsioHostBasic::TCustomAsioHostBasic() : FAsioDriverList() { init(); }

TCustomAsioHostBasic::TCustomAsioHostBasic(TAsioRegistry registry) : FAsioDriverList(std::move(registry)) {
    init();
}

void TCustomAsioHostBasic::init() {
    FEngineVersion = 2;
    FAsioSupports = assSupportsTimeInfo | assSupportsTimeCode;
    FDriverIndex = -1;
    queue_ = std::make_unique<Queue>();
    // The callback set ties this host to a table of callbacks that FCallbacks hands to the driver.
    // It is released only in shutdown, after the thread has joined.
    callbackSet_ = acquireCallbackSet(this);
    FCallbacks = callbackSet(callbackSet_);
    try {
        FAsioDriverList.UpdateList();
    } catch (...) {
        // a bad registry entry ends the scan; the drivers before it stay
    }
    // The thread starts last because threadMain waits on queue_->sem at once, so the queue must
    // already exist.
    thread_ = std::thread([this] { threadMain(); });
}

TCustomAsioHostBasic::~TCustomAsioHostBasic() { shutdown(); }

// Both derived destructors and the base destructor call shutdown. shutDown_, checked under the
// lock, makes every call after the first return at once.
void TCustomAsioHostBasic::shutdown() {
    {
        std::lock_guard g(lock_);
        if (shutDown_) return;
        shutDown_ = true;
        try {
            // Each step has its own try, so a throwing OnDestroy or driver still lets the driver
            // be stopped and closed and the thread be joined.
            if (OnDestroy) OnDestroy(*this);
        } catch (...) {
        }
        try {
            SetActive(false);
        } catch (...) {
        }
        try {
            CloseDriver();
        } catch (...) {
        }
    }
    // Stop the host thread: an empty message with the stop marker.
    Msg stop;
    stop.msg = -1;
    while (!queue_->push(stop, true)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread_.joinable()) thread_.join();
    releaseCallbackSet(callbackSet_);
    callbackSet_ = -1;
}

bool TCustomAsioHostBasic::post(int32_t msg, int32_t wparam, int64_t lparam, double value) {
    Msg m;
    m.msg = msg;
    m.wparam = wparam;
    m.lparam = lparam;
    m.value = value;
    // postedCount_ is raised before the push, so a WaitIdle that starts meanwhile already counts
    // this message.
    postedCount_.fetch_add(1, std::memory_order_acq_rel);
    if (!queue_->push(m, true)) {
        // A dropped message is counted as done, keeping postedCount_ and doneCount_ balanced so
        // WaitIdle does not wait for it.
        doneCount_.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

bool TCustomAsioHostBasic::WaitIdle(int timeoutMs) {
    // Only messages posted before this snapshot count. Example: posted 7 and done 5 means the call
    // waits for two more handled messages, checking every 0.5 ms.
    uint64_t target = postedCount_.load(std::memory_order_acquire);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (doneCount_.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

void TCustomAsioHostBasic::threadMain() {
    // Only notifications run here, never audio: the normal class suits it.
    setCurrentThreadName("kord-asiohost");
    for (;;) {
        // A failed wait, for example one interrupted by a signal, is simply retried.
        while (sem_wait(&queue_->sem) != 0) {
        }
        // One wake drains every queued message under the lock. The semaphore counts left over from
        // those messages later find the queue empty and loop back.
        std::lock_guard g(lock_);
        Msg m;
        while (queue_->pop(m)) {
            // The stop marker ends the thread, and the guard releases the lock on return. Messages
            // behind the marker are not handled.
            if (m.msg == -1) return;
            handleOne(m);
        }
    }
}

void TCustomAsioHostBasic::handleOne(const Msg& m) {
    try {
        handle(m);
    } catch (const std::exception& e) {
        // An error of a handler is logged; the host thread goes on.
        logevent(std::string("Exception detected: ") + e.what());
    } catch (...) {
    }
    // The count rises even when handle threw or returned early for lack of a driver, so WaitIdle
    // sees every popped message as done.
    doneCount_.fetch_add(1, std::memory_order_acq_rel);
}

void TCustomAsioHostBasic::handle(const Msg& m) {
    if (!FDriver) return;  // messages without a driver are ignored
    switch (m.msg) {
        case PM_ASIO:
            switch (m.wparam) {
                case 0:
                    // An assigned OnResetRequest takes the request instead of Reset; the host then
                    // does not reopen the driver itself.
                    if (OnResetRequest)
                        OnResetRequest(*this);
                    else
                        Reset();
                    break;
                case 3:
                    FDriver->GetLatencies(&FInputLatency, &FOutputLatency);
                    if (OnLatencyChanged) OnLatencyChanged(*this);
                    break;
                default:
                    break;
            }
            break;
        case PM_RateDidChange:
            // This goes through the virtual SetSampleRate, which may keep the old rate when the
            // driver refuses the new one. OnSampleRateChanged is raised either way.
            SetSampleRate(m.value);
            if (OnSampleRateChanged) OnSampleRateChanged(*this);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// The driver's notifications (its threads): posted to the host thread.

void TCustomAsioHostBasic::cbSampleRateDidChange(double rate) { post(PM_RateDidChange, 0, 0, rate); }

// This runs on the driver's thread. It only reads FEngineVersion and FAsioSupports or posts,
// leaving the real work to the host thread in posting order.
int32_t TCustomAsioHostBasic::cbAsioMessage(int32_t selector, int32_t value, void* message, double* opt) {
    switch (selector) {
        case kAsioSelectorSupported:
            return 1;
        case kAsioEngineVersion:
            return FEngineVersion;
        case kAsioResetRequest:
        case kAsioBufferSizeChange:
            // A reset request and a buffer-size change both take wparam 0, so both end in Reset or
            // OnResetRequest.
            post(PM_ASIO, 0, 0);
            return 1;
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
            // A resync and a latency change both take wparam 3, which re-reads the latencies and
            // raises OnLatencyChanged.
            post(PM_ASIO, 3, 0);
            return 1;
        case kAsioSupportsTimeInfo:
        case kAsioSupportsTimeCode:
            return (FAsioSupports & assSupportsTimeInfo) ? 1 : 0;
        case kAsioSupportsInputMonitor:
            return (FAsioSupports & assSupportsInputMonitor) ? 1 : 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Operations

std::vector<std::string> TCustomAsioHostBasic::DriverList() const { return FAsioDriverList.DriverNames(); }

int TCustomAsioHostBasic::GetNumDrivers() const { return FAsioDriverList.Count(); }

TAsioChannelInfo TCustomAsioHostBasic::GetInputChannelInfo(int index) const {
    // The index is checked against both the count and the stored infos, so a count larger than the
    // vector throws instead of reading past its end.
    if (index < 0 || index >= FInputChannelCount || index >= static_cast<int>(FInputChannelInfos.size()))
        throw EAsioError("Index out of bounds " + std::to_string(index));
    return FInputChannelInfos[static_cast<size_t>(index)];
}

TAsioChannelInfo TCustomAsioHostBasic::GetOutputChannelInfo(int index) const {
    if (index < 0 || index >= FOutputChannelCount || index >= static_cast<int>(FOutputChannelInfos.size()))
        throw EAsioError("Index out of bounds " + std::to_string(index));
    return FOutputChannelInfos[static_cast<size_t>(index)];
}

void TCustomAsioHostBasic::SetActive(bool value) {
    std::lock_guard g(lock_);
    if (!FDriver) value = false;
    if (value == FActive) return;
    if (value) {
        // The period path starts from the host's current time record, copied before Start while no
        // period can run.
        periodTime_ = FAsioTime.FBufferTime;  // the driver's thread takes it over
        // After a failed Start the driver is told to Stop and FActive stays false.
        if (FDriver->Start() == ASE_OK)
            FActive = true;
        else
            FDriver->Stop();
    } else {
        // FActive is cleared before Stop. Any error while zeroing the buffers afterwards is
        // swallowed, so deactivation always completes.
        FActive = false;
        FDriver->Stop();  // returns when the driver's thread makes no more periods
        try {
            zeroDriverBuffers();
        } catch (...) {
        }
    }
}

void TCustomAsioHostBasic::SetSampleRate(double value) {
    std::lock_guard g(lock_);
    value = std::fabs(value);
    // Example: -48000 becomes 48000; 0 or 2000000 falls back to 44100. A driver that refuses the
    // rate leaves FSampleRate, the driver and FAsioTime unchanged.
    if (value == 0 || value > 1048575) value = 44100;
    if (FDriver && FDriver->CanSampleRate(value) != ASE_OK) return;
    if (value == FSampleRate) return;
    if (FDriver) FDriver->SetSampleRate(value);
    FSampleRate = value;
    // This raises FAsioTime.OnChanged only when its own stored rate differs.
    FAsioTime.SetSampleRate(value);
}

AsioError TCustomAsioHostBasic::CanSampleRate(double sampleRate) {
    std::lock_guard g(lock_);
    if (!FDriver) return ASE_NotPresent;
    return FDriver->CanSampleRate(sampleRate);
}

AsioError TCustomAsioHostBasic::ControlPanel() {
    std::lock_guard g(lock_);
    if (!FDriver) return ASE_NotPresent;
    return FDriver->ControlPanel();
}

void TCustomAsioHostBasic::Reset() {
    std::lock_guard g(lock_);
    // OnReset runs before the driver is reopened, under the same lock.
    if (OnReset) OnReset(*this);
    OpenDriver();
}

int32_t TCustomAsioHostBasic::GetInputMeter(int32_t channel) {
    std::lock_guard g(lock_);
    if (!FDriver) return 0;
    TAsioChannelControls c{};
    c.channel = channel;
    c.isInput = 1;
    // Future's result is ignored. c starts zeroed, so 0 is returned when the driver leaves gain
    // unset.
    FDriver->Future(kAsioGetInputMeter, &c);
    return c.gain;
}

int32_t TCustomAsioHostBasic::GetOutputMeter(int32_t channel) {
    std::lock_guard g(lock_);
    if (!FDriver) return 0;
    TAsioChannelControls c{};
    c.channel = channel;
    c.isInput = 0;
    FDriver->Future(kAsioGetOutputMeter, &c);
    return c.gain;
}

void TCustomAsioHostBasic::SetInputGain(int32_t channel, int32_t gain) {
    std::lock_guard g(lock_);
    if (!FDriver) return;
    TAsioChannelControls c{};
    c.channel = channel;
    c.isInput = 1;
    c.gain = gain;
    // The driver's answer is discarded; without a driver the call does nothing.
    FDriver->Future(kAsioSetInputGain, &c);
}

void TCustomAsioHostBasic::SetOutputGain(int32_t channel, int32_t gain) {
    std::lock_guard g(lock_);
    if (!FDriver) return;
    TAsioChannelControls c{};
    c.channel = channel;
    c.isInput = 0;
    c.gain = gain;
    FDriver->Future(kAsioSetOutputGain, &c);
}

// ---------------------------------------------------------------------------
// TCustomAsioHost

TCustomAsioHost::TCustomAsioHost() : TCustomAsioHostBasic() { setupDefaults(); }
TCustomAsioHost::TCustomAsioHost(TAsioRegistry registry) : TCustomAsioHostBasic(std::move(registry)) {
    setupDefaults();
}
TCustomAsioHost::~TCustomAsioHost() { shutdown(); }

void TCustomAsioHost::setupDefaults() {
    FClipPrevent = digitalClipping();
    FConvertOptimizations = coSSE | co3DNow;
    FOutputDither = TOutputDither::odNone;
    FInputMonitor = false;
    FConvertMethod = TConvertMethod::cmNone;
}

float TCustomAsioHost::OutputVolume(int channel) const {
    // A channel outside the stored volumes reads as unity gain, 1.0.
    if (channel < 0 || channel >= static_cast<int>(FOutputVolume.size())) return 1.0f;
    return FOutputVolume[static_cast<size_t>(channel)];
}

void TCustomAsioHost::ConvertMethodChanged() { AllocateConvertBuffers(); }
void TCustomAsioHost::ConvertOptimizationsChanged() {
    // The plain routines are the only ones: nothing to swap.
}
void TCustomAsioHost::PreventClippingChanged() {
    // Only pcAnalog selects analog clipping; pcNone and pcDigital both select the digital routine.
    FClipPrevent = FPreventClipping == TPreventClipping::pcAnalog ? analogClipping() : digitalClipping();
}

void TCustomAsioHost::SetConvertMethod(TConvertMethod m) {
    std::lock_guard g(Lock());
    // The method is compared before whileStopped, so setting the current method does not stop a
    // running driver. The recursive lock lets whileStopped take it again.
    if (m == FConvertMethod) return;
    whileStopped([&] {
        FConvertMethod = m;
        ConvertMethodChanged();
    });
}

void TCustomAsioHost::SetConvertOptimizations(uint32_t o) {
    std::lock_guard g(Lock());
    if (o == FConvertOptimizations) return;
    // No stop is needed here, since ConvertOptimizationsChanged swaps nothing the period path
    // reads.
    FConvertOptimizations = o;
    ConvertOptimizationsChanged();
}

void TCustomAsioHost::SetPreventClipping(TPreventClipping p) {
    std::lock_guard g(Lock());
    if (p == FPreventClipping) return;
    whileStopped([&] {
        FPreventClipping = p;
        PreventClippingChanged();
    });
}

void TCustomAsioHost::updateConvertMethod() {
    // cm64 wins when both handlers are set; clearing only OnBufferSwitch64 then falls back to
    // cm32.
    if (FOnBufferSwitch64)
        SetConvertMethod(TConvertMethod::cm64);
    else if (FOnBufferSwitch32)
        SetConvertMethod(TConvertMethod::cm32);
    else
        SetConvertMethod(TConvertMethod::cmNone);
}

void TCustomAsioHost::SetOnBufferSwitch32(TBufferSwitchEvent32 handler) {
    // The nested SetConvertMethod finds FActive already false, so its own whileStopped neither
    // stops nor restarts. Only this outer call restarts the driver, once, after both the handler
    // and the method have changed.
    whileStopped([&] {
        FOnBufferSwitch32 = std::move(handler);
        updateConvertMethod();
    });
}

void TCustomAsioHost::SetOnBufferSwitch64(TBufferSwitchEvent64 handler) {
    whileStopped([&] {
        FOnBufferSwitch64 = std::move(handler);
        updateConvertMethod();
    });
}

}  // namespace kord
