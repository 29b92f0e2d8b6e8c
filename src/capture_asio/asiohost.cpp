#include "capture_asio/asiohost.h"

#include <semaphore.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/eventlog.h"
#include "platform/threads.h"

namespace kord {

// ---------------------------------------------------------------------------
// Per-instance callback entry points: the driver's callbacks carry no context,
// so each host takes one of a fixed pool of static function sets.

namespace {

constexpr int kMaxHosts = 256;  // as many as the card table has device slots
std::array<std::atomic<TCustomAsioHostBasic*>, kMaxHosts> gHosts{};

template <int N>
struct CallbackSet {
    static void bufferSwitch(int32_t index, AsioBool direct) {
        if (auto* h = gHosts[N].load(std::memory_order_acquire)) h->cbBufferSwitch(index, direct);
    }
    static void sampleRateDidChange(AsioSampleRate rate) {
        if (auto* h = gHosts[N].load(std::memory_order_acquire)) h->cbSampleRateDidChange(rate);
    }
    static int32_t asioMessage(int32_t selector, int32_t value, void* message, double* opt) {
        if (auto* h = gHosts[N].load(std::memory_order_acquire))
            return h->cbAsioMessage(selector, value, message, opt);
        return 0;
    }
    static TAsioTime* bufferSwitchTimeInfo(TAsioTime* params, int32_t index, AsioBool direct) {
        if (auto* h = gHosts[N].load(std::memory_order_acquire))
            return h->cbBufferSwitchTimeInfo(params, index, direct);
        return nullptr;
    }
};

template <size_t... I>
constexpr std::array<TAsioCallbacks, sizeof...(I)> makeSets(std::index_sequence<I...>) {
    return {TAsioCallbacks{&CallbackSet<I>::bufferSwitch, &CallbackSet<I>::sampleRateDidChange,
                           &CallbackSet<I>::asioMessage, &CallbackSet<I>::bufferSwitchTimeInfo}...};
}
const std::array<TAsioCallbacks, kMaxHosts> kCallbackSets = makeSets(std::make_index_sequence<kMaxHosts>{});
std::mutex gHostsLock;

int acquireCallbackSet(TCustomAsioHostBasic* host) {
    std::lock_guard g(gHostsLock);
    for (int i = 0; i < kMaxHosts; ++i) {
        if (!gHosts[i].load()) {
            gHosts[i].store(host, std::memory_order_release);
            return i;
        }
    }
    throw EAsioError("Too many ASIO hosts (at most 256)");
}

void releaseCallbackSet(int i) {
    if (i < 0) return;
    std::lock_guard g(gHostsLock);
    gHosts[i].store(nullptr, std::memory_order_release);
}

}  // namespace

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
// TAsioTimeSub

TAsioTimeSub::TAsioTimeSub() {
    FBufferTime.timeInfo.speed = 1.0;
    FBufferTime.timeInfo.sampleRate = 44100.0;
    FBufferTime.timeInfo.samplePosition = TAsioInt64::from(0);
    FBufferTime.timeInfo.flags = atSystemTimeValid | atSamplePositionValid | atSampleRateValid | atSpeedValid;
}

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
    callbackSet_ = acquireCallbackSet(this);
    FCallbacks = kCallbackSets[static_cast<size_t>(callbackSet_)];
    try {
        FAsioDriverList.UpdateList();
    } catch (...) {
        // a bad registry entry ends the scan; the drivers before it stay
    }
    thread_ = std::thread([this] { threadMain(); });
}

TCustomAsioHostBasic::~TCustomAsioHostBasic() { shutdown(); }

void TCustomAsioHostBasic::shutdown() {
    {
        std::lock_guard g(lock_);
        if (shutDown_) return;
        shutDown_ = true;
        try {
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
    postedCount_.fetch_add(1, std::memory_order_acq_rel);
    if (!queue_->push(m, true)) {
        doneCount_.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

bool TCustomAsioHostBasic::WaitIdle(int timeoutMs) {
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
        while (sem_wait(&queue_->sem) != 0) {
        }
        std::lock_guard g(lock_);
        Msg m;
        while (queue_->pop(m)) {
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
        try {
            logevent(std::string("Exception detected: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    doneCount_.fetch_add(1, std::memory_order_acq_rel);
}

void TCustomAsioHostBasic::handle(const Msg& m) {
    if (!FDriver) return;  // messages without a driver are ignored
    switch (m.msg) {
        case PM_ASIO:
            switch (m.wparam) {
                case 0:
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
            SetSampleRate(m.value);
            if (OnSampleRateChanged) OnSampleRateChanged(*this);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Driver callbacks (driver's threads). A period is handled right here, on the
// driver's thread: no allocation, no lock, no system call on this path. What it
// reads (buffers, converters, handlers) changes only while the driver is
// stopped, and a stopped driver calls no more.

void TCustomAsioHostBasic::cbBufferSwitch(int32_t index, AsioBool directProcess) { BufferSwitch(index); }

TAsioTime* TCustomAsioHostBasic::cbBufferSwitchTimeInfo(TAsioTime* params, int32_t index,
                                                        AsioBool directProcess) {
    if (params) {
        periodTime_ = *params;
        BufferSwitchTimeInfo(index, periodTime_);
    } else {
        BufferSwitch(index);
    }
    return nullptr;
}

void TCustomAsioHostBasic::cbSampleRateDidChange(double rate) { post(PM_RateDidChange, 0, 0, rate); }

int32_t TCustomAsioHostBasic::cbAsioMessage(int32_t selector, int32_t value, void* message, double* opt) {
    switch (selector) {
        case kAsioSelectorSupported:
            return 1;
        case kAsioEngineVersion:
            return FEngineVersion;
        case kAsioResetRequest:
        case kAsioBufferSizeChange:
            post(PM_ASIO, 0, 0);
            return 1;
        case kAsioResyncRequest:
        case kAsioLatenciesChanged:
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

float TCustomAsioHostBasic::nextRandom() {
    // xorshift32: cheap, allocation-free, uniform enough for pre-fill noise.
    uint32_t x = randomState_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState_ = x;
    return static_cast<float>(static_cast<double>(x) / 2147483647.5 - 1.0);
}

TAsioChannelInfo TCustomAsioHostBasic::GetInputChannelInfo(int index) const {
    if (index < 0 || index >= FInputChannelCount || index >= static_cast<int>(FInputChannelInfos.size()))
        throw EAsioError("Index out of bounds " + std::to_string(index));
    return FInputChannelInfos[static_cast<size_t>(index)];
}

TAsioChannelInfo TCustomAsioHostBasic::GetOutputChannelInfo(int index) const {
    if (index < 0 || index >= FOutputChannelCount || index >= static_cast<int>(FOutputChannelInfos.size()))
        throw EAsioError("Index out of bounds " + std::to_string(index));
    return FOutputChannelInfos[static_cast<size_t>(index)];
}

void TCustomAsioHostBasic::SetDriverName(const std::string& name) {
    std::lock_guard g(lock_);
    SetDriverIndex(FAsioDriverList.DriverNumberByName(name));
}

void TCustomAsioHostBasic::SetDriverIndex(int value) {
    std::lock_guard g(lock_);
    if (value == FDriverIndex) return;
    bool wasActive = FActive;
    SetActive(false);
    if (value < -1 || value >= FAsioDriverList.Count()) value = -1;
    FDriverIndex = value;
    auto clearValues = [this] {
        FDriverName.clear();
        FInputLatency = FOutputLatency = 0;
        FInputChannelCount = FOutputChannelCount = 0;
        FBufferSize = 0;
    };
    if (value == -1) {
        clearValues();
        CloseDriver();
    } else {
        CloseDriver();
        FDriverName = FAsioDriverList.GetItem(value).Name();
        try {
            OpenDriver();
        } catch (...) {
            // Index -1, the values cleared, the error passed on; the half-opened
            // driver is closed too, so index -1 always means no driver.
            FDriverIndex = -1;
            try {
                CloseDriver();
            } catch (...) {
            }
            clearValues();
            throw;
        }
        char name[kAsioDriverNameSize + 1] = {};
        FDriver->GetDriverName(name);
        name[kAsioDriverNameSize - 1] = 0;
        if (name[0]) FDriverName = name;
        FDriverVersion = FDriver->GetDriverVersion();
        FAsioCanDos = 0;
        static const uint32_t flags[] = {acdTimeInfo,   acdTimeCode,   acdTransport,  acdInputGain,
                                         acdInputMeter, acdOutputGain, acdOutputMeter};
        for (int32_t sel = kAsioCanTimeInfo; sel <= kAsioCanOutputMeter; ++sel)
            if (FDriver->Future(sel, nullptr) == ASE_SUCCESS) FAsioCanDos |= flags[sel - kAsioCanTimeInfo];
        TAsioClockSource clocks[4] = {};
        int32_t numClocks = 4;
        FDriver->GetClockSources(clocks, &numClocks);  // read, not kept
    }
    if (OnDriverChanged) OnDriverChanged(*this);
    SetActive(wasActive);
}

void TCustomAsioHostBasic::OpenDriver() {
    std::lock_guard g(lock_);
    bool wasActive = FActive;
    if (FDriver) {
        try {
            SetActive(false);
            CloseDriver();
        } catch (...) {
        }
    }
    lastDriverError_.clear();
    if (FDriverIndex >= 0) {
        try {
            std::string err;
            if (!CreateAsioDriver(FAsioDriverList.GetItem(FDriverIndex), FDriver, &err)) {
                FDriver.reset();
                lastDriverError_ = err;
            } else {
                AsioBool r = FDriver->Init(this);
                if (r == 0 || (r >= ASE_NotPresent && r <= ASE_NoMemory)) {
                    if (r == 0) {
                        char msg[kAsioErrorMessageSize + 1] = {};
                        FDriver->GetErrorMessage(msg);
                        msg[kAsioErrorMessageSize - 1] = 0;
                        lastDriverError_ = msg;
                    } else {
                        lastDriverError_ = "Init answered " + std::to_string(r);
                    }
                    FDriver.reset();
                }
            }
        } catch (const std::exception& e) {
            lastDriverError_ = e.what();
            FDriver.reset();
        } catch (...) {
            FDriver.reset();
        }
    }
    if (!FDriver) throw EAsioError("Asio driver failed!");
    if (!BuildBuffers()) throw EAsioError("Asio buffers could not be created!");
    if (FBuffersCreated) SetActive(wasActive);
}

void TCustomAsioHostBasic::DetectBufferSize() {
    FDriver->GetBufferSize(&FMin, &FMax, &FPref, &FGran);
    if (FMin == FMax) FPref = FMin;
    if (FPref < 1) throw EAsioError("Prefered buffer size invalid!");
    FBufferSize = FPref;
}

bool TCustomAsioHostBasic::BuildBuffers() {
    std::lock_guard g(lock_);
    if (!FDriver) return false;
    if (FBuffersCreated) ReleaseBuffers();

    DetectBufferSize();

    double rate = FSampleRate;
    if (FDriver->GetSampleRate(&rate) == ASE_OK) FSampleRate = rate;
    FAsioTime.SetSampleRate(FSampleRate);

    FInputChannelCount = FOutputChannelCount = 0;
    FDriver->GetChannels(&FInputChannelCount, &FOutputChannelCount);
    if (FInputChannelCount < 0) FInputChannelCount = 0;
    if (FOutputChannelCount < 0) FOutputChannelCount = 0;
    const size_t total = static_cast<size_t>(FInputChannelCount + FOutputChannelCount);

    // One array for all inputs and outputs, on a 16-byte boundary, inputs first.
    bufferInfoStore_.assign(total * sizeof(TAsioBufferInfo) + 15, 0);
    auto addr = reinterpret_cast<uintptr_t>(bufferInfoStore_.data());
    auto* infos = reinterpret_cast<TAsioBufferInfo*>((addr + 15) & ~uintptr_t(15));
    FInputBuffers = infos;
    FOutputBuffers = infos + FInputChannelCount;

    FInputChannelInfos.assign(static_cast<size_t>(FInputChannelCount), TAsioChannelInfo{});
    FOutputChannelInfos.assign(static_cast<size_t>(FOutputChannelCount), TAsioChannelInfo{});
    FInConverters.assign(static_cast<size_t>(FInputChannelCount), TInConverter{});
    FOutConverters.assign(static_cast<size_t>(FOutputChannelCount), TOutConverter{});
    for (int i = 0; i < FInputChannelCount; ++i) {
        TAsioChannelInfo& ci = FInputChannelInfos[static_cast<size_t>(i)];
        ci.channel = i;
        ci.isInput = 1;
        FDriver->GetChannelInfo(&ci);
        ci.name[sizeof ci.name - 1] = 0;
        FInConverters[static_cast<size_t>(i)] = inputConverter(ci.type);
        FInputBuffers[i].isInput = 1;
        FInputBuffers[i].channelNum = i;
        FInputBuffers[i].buffers[0] = FInputBuffers[i].buffers[1] = nullptr;
    }
    for (int i = 0; i < FOutputChannelCount; ++i) {
        TAsioChannelInfo& ci = FOutputChannelInfos[static_cast<size_t>(i)];
        ci.channel = i;
        ci.isInput = 0;
        FDriver->GetChannelInfo(&ci);
        ci.name[sizeof ci.name - 1] = 0;
        FOutConverters[static_cast<size_t>(i)] = outputConverter(ci.type);
        FOutputBuffers[i].isInput = 0;
        FOutputBuffers[i].channelNum = i;
        FOutputBuffers[i].buffers[0] = FOutputBuffers[i].buffers[1] = nullptr;
    }

    if (FDriver->CreateBuffers(infos, static_cast<int32_t>(total), FBufferSize, &FCallbacks) != ASE_OK)
        return false;
    FBuffersCreated = true;

    if (OnBuffersCreate) OnBuffersCreate(*this);
    FDriver->GetLatencies(&FInputLatency, &FOutputLatency);
    if (OnLatencyChanged) OnLatencyChanged(*this);
    randomState_ = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u;
    return true;
}

void TCustomAsioHostBasic::ReleaseBuffers() {
    std::lock_guard g(lock_);
    if (!FDriver || !FBuffersCreated) return;
    if (FActive) SetActive(false);  // a running driver would still fill the buffers
    if (OnBuffersDispose) OnBuffersDispose(*this);
    try {
        FDriver->DisposeBuffers();
    } catch (...) {
    }
    bufferInfoStore_.clear();
    FInputBuffers = FOutputBuffers = nullptr;
    FBuffersCreated = false;
    FInputChannelInfos.clear();
    FOutputChannelInfos.clear();
}

void TCustomAsioHostBasic::CloseDriver() {
    std::lock_guard g(lock_);
    if (!FDriver) return;
    try {
        ReleaseBuffers();
    } catch (...) {
    }
    FActive = false;
    FDriver.reset();
    FInputLatency = FOutputLatency = 0;
    FInputChannelCount = FOutputChannelCount = 0;
}

void TCustomAsioHostBasic::zeroDriverBuffers() {
    if (!FBuffersCreated || !FInputBuffers) return;
    for (int i = 0; i < FInputChannelCount + FOutputChannelCount; ++i) {
        const TAsioChannelInfo& ci = i < FInputChannelCount
                                         ? FInputChannelInfos[static_cast<size_t>(i)]
                                         : FOutputChannelInfos[static_cast<size_t>(i - FInputChannelCount)];
        size_t bytes = static_cast<size_t>(FBufferSize) * static_cast<size_t>(sampleTypeWidth(ci.type));
        for (void* b : FInputBuffers[i].buffers)
            if (b) std::memset(b, 0, bytes);
    }
}

void TCustomAsioHostBasic::SetActive(bool value) {
    std::lock_guard g(lock_);
    if (!FDriver) value = false;
    if (value == FActive) return;
    if (value) {
        periodTime_ = FAsioTime.FBufferTime;  // the driver's thread takes it over
        if (FDriver->Start() == ASE_OK)
            FActive = true;
        else
            FDriver->Stop();
    } else {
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
    if (value == 0 || value > 1048575) value = 44100;
    if (FDriver && FDriver->CanSampleRate(value) != ASE_OK) return;
    if (value == FSampleRate) return;
    if (FDriver) FDriver->SetSampleRate(value);
    FSampleRate = value;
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
    if (OnReset) OnReset(*this);
    OpenDriver();
}

void TCustomAsioHostBasic::BufferSwitch(int32_t index) {
    if (!FDriver) return;
    // The period's own time record: the host's (AsioTime()) belongs to the
    // control side, which may change its rate meanwhile.
    TAsioTime& t = periodTime_;
    t.timeCode = TAsioTimeCode{};
    TAsioSamples pos{};
    TAsioTimeStamp stamp{};
    if (FDriver->GetSamplePosition(&pos, &stamp) == ASE_OK) {
        t.timeInfo.samplePosition = pos;
        t.timeInfo.systemTime = stamp;
        t.timeInfo.flags |= atSystemTimeValid | atSamplePositionValid;
    }
    BufferSwitchTimeInfo(index, t);
}

void TCustomAsioHostBasic::BufferSwitchTimeInfo(int32_t index, const TAsioTime& params) {
    if (!FDriver) return;
    if (OnUpdateSamplePos) OnUpdateSamplePos(*this, params.timeInfo.samplePosition.value());
    if (OnBufferSwitchNative) OnBufferSwitchNative(*this, FInputBuffers, index);
    FDriver->OutputReady();
    handledPeriods_.fetch_add(1, std::memory_order_relaxed);
}

int32_t TCustomAsioHostBasic::GetInputMeter(int32_t channel) {
    std::lock_guard g(lock_);
    if (!FDriver) return 0;
    TAsioChannelControls c{};
    c.channel = channel;
    c.isInput = 1;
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
    if (channel < 0 || channel >= static_cast<int>(FOutputVolume.size())) return 1.0f;
    return FOutputVolume[static_cast<size_t>(channel)];
}

void TCustomAsioHost::DetectBufferSize() { TCustomAsioHostBasic::DetectBufferSize(); }

bool TCustomAsioHost::BuildBuffers() {
    std::lock_guard g(Lock());
    bool ok = TCustomAsioHostBasic::BuildBuffers();
    if (ok) {
        FOutputVolume.assign(static_cast<size_t>(FOutputChannelCount), 1.0f);
        AllocateConvertBuffers();
    }
    return ok;
}

namespace {
// One buffer of `n` samples per input and per output, and the pointer arrays
// handed to the switch events; zero counts free them.
template <typename T>
void allocateBuffers(size_t ins, size_t outs, size_t n, std::vector<std::vector<T>>& inBuf,
                     std::vector<std::vector<T>>& outBuf, std::vector<T*>& in, std::vector<T*>& out) {
    inBuf.assign(ins, std::vector<T>(n, T{}));
    outBuf.assign(outs, std::vector<T>(n, T{}));
    in.resize(ins);
    out.resize(outs);
    for (size_t i = 0; i < ins; ++i) in[i] = inBuf[i].data();
    for (size_t i = 0; i < outs; ++i) out[i] = outBuf[i].data();
}
}  // namespace

void TCustomAsioHost::AllocateConvertBuffers() {
    std::lock_guard g(Lock());
    const size_t n = static_cast<size_t>(std::max(FBufferSize, 0));
    const bool single = FConvertMethod == TConvertMethod::cm32, dbl = FConvertMethod == TConvertMethod::cm64;
    allocateBuffers(single ? static_cast<size_t>(FInputChannelCount) : 0,
                    single ? static_cast<size_t>(FOutputChannelCount) : 0, n, FSingleInBuffer,
                    FSingleOutBuffer, singleIn_, singleOut_);
    allocateBuffers(dbl ? static_cast<size_t>(FInputChannelCount) : 0,
                    dbl ? static_cast<size_t>(FOutputChannelCount) : 0, n, FDoubleInBuffer, FDoubleOutBuffer,
                    doubleIn_, doubleOut_);
}

void TCustomAsioHost::ConvertMethodChanged() { AllocateConvertBuffers(); }
void TCustomAsioHost::ConvertOptimizationsChanged() {
    // The plain routines are the only ones: nothing to swap.
}
void TCustomAsioHost::PreventClippingChanged() {
    FClipPrevent = FPreventClipping == TPreventClipping::pcAnalog ? analogClipping() : digitalClipping();
}

void TCustomAsioHost::SetConvertMethod(TConvertMethod m) {
    std::lock_guard g(Lock());
    if (m == FConvertMethod) return;
    whileStopped([&] {
        FConvertMethod = m;
        ConvertMethodChanged();
    });
}

void TCustomAsioHost::SetConvertOptimizations(uint32_t o) {
    std::lock_guard g(Lock());
    if (o == FConvertOptimizations) return;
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
    if (FOnBufferSwitch64)
        SetConvertMethod(TConvertMethod::cm64);
    else if (FOnBufferSwitch32)
        SetConvertMethod(TConvertMethod::cm32);
    else
        SetConvertMethod(TConvertMethod::cmNone);
}

void TCustomAsioHost::SetOnBufferSwitch32(TBufferSwitchEvent32 handler) {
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

template <class T>
void TCustomAsioHost::switchPeriod(int half) {
    constexpr bool single = std::is_same_v<T, float>;
    std::vector<T*>& in = [this]() -> std::vector<T*>& {
        if constexpr (single)
            return singleIn_;
        else
            return doubleIn_;
    }();
    std::vector<T*>& out = [this]() -> std::vector<T*>& {
        if constexpr (single)
            return singleOut_;
        else
            return doubleOut_;
    }();
    if (static_cast<int>(in.size()) != FInputChannelCount ||
        static_cast<int>(out.size()) != FOutputChannelCount)
        return;
    const int32_t n = FBufferSize;
    const bool clip = FPreventClipping != TPreventClipping::pcNone;
    auto clipBuffer = [&](T* buf) {
        if constexpr (single)
            FClipPrevent.cp32(buf, n);
        else
            FClipPrevent.cp64(buf, n);
    };

    // What the handler gets as inputs. Float inputs already in the host's
    // format are handed on in place from the driver's half buffer, which the
    // driver leaves alone until this call returns: converting them would only
    // copy every sample once more.
    std::vector<T*>* handed = &in;
    if constexpr (single) {
        inPtrs_.assign(in.begin(), in.end());
        handed = &inPtrs_;
    }
    for (int i = 0; i < FInputChannelCount; ++i) {
        T* buf = in[static_cast<size_t>(i)];
        if constexpr (single) {
            if (FInBufferPreFill == TBufferPreFill::bpfNone && !clip &&
                FInputChannelInfos[static_cast<size_t>(i)].type == ASIOSTFloat32LSB &&
                std::endian::native == std::endian::little) {
                inPtrs_[static_cast<size_t>(i)] =
                    static_cast<float*>(const_cast<void*>(FInputBuffers[i].buffers[half]));
                continue;
            }
        }
        switch (FInBufferPreFill) {
            case TBufferPreFill::bpfZero:
                std::fill(buf, buf + n, T(0));
                break;
            case TBufferPreFill::bpfNoise:
                for (int k = 0; k < n; ++k) buf[k] = nextRandom();
                break;
            case TBufferPreFill::bpfCustom:
                break;
            default:
                if constexpr (single)
                    FInConverters[static_cast<size_t>(i)].ic32(FInputBuffers[i].buffers[half], buf, n);
                else
                    FInConverters[static_cast<size_t>(i)].ic64(FInputBuffers[i].buffers[half], buf, n);
                break;
        }
        if (clip) clipBuffer(buf);
    }
    for (int j = 0; j < FOutputChannelCount; ++j) {
        T* buf = out[static_cast<size_t>(j)];
        if (FOutBufferPreFill == TBufferPreFill::bpfZero)
            std::fill(buf, buf + n, T(0));
        else if (FOutBufferPreFill == TBufferPreFill::bpfNoise)
            for (int k = 0; k < n; ++k) buf[k] = nextRandom();
    }
    if (FInputMonitor)
        for (int i = 0; i < std::min(FInputChannelCount, FOutputChannelCount); ++i)
            std::memcpy(out[static_cast<size_t>(i)], (*handed)[static_cast<size_t>(i)],
                        static_cast<size_t>(n) * sizeof(T));
    if constexpr (single) {
        if (FOnBufferSwitch32) FOnBufferSwitch32(*this, handed->data(), out.data());
    } else {
        if (FOnBufferSwitch64) FOnBufferSwitch64(*this, handed->data(), out.data());
    }
    for (int j = 0; j < FOutputChannelCount; ++j) {
        T* buf = out[static_cast<size_t>(j)];
        if (clip) clipBuffer(buf);
        if (void* dst = FOutputBuffers[j].buffers[half]) {
            if constexpr (single)
                FOutConverters[static_cast<size_t>(j)].oc32(buf, dst, n);
            else
                FOutConverters[static_cast<size_t>(j)].oc64(buf, dst, n);
        }
    }
}

void TCustomAsioHost::BufferSwitchTimeInfo(int32_t index, const TAsioTime& params) {
    if (!FDriver) return;
    const int half = index & 1;
    if (OnUpdateSamplePos) OnUpdateSamplePos(*this, params.timeInfo.samplePosition.value());
    if (OnBufferSwitchNative) OnBufferSwitchNative(*this, FInputBuffers, index);
    if (FConvertMethod == TConvertMethod::cm32)
        switchPeriod<float>(half);
    else if (FConvertMethod == TConvertMethod::cm64)
        switchPeriod<double>(half);
    FDriver->OutputReady();
    handledPeriods_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kord
