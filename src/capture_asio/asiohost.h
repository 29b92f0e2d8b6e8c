#pragma once
// The host: owns one open driver, builds its double buffers, receives
// its callbacks, converts every period of input to floating point and
// raises events. One host per capture device; several run at once.
//
// Threads
// -------
// * A period is handled on the driver's own thread, in its buffer-switch
//   callback: the inputs are converted to floating point (or handed on in
//   place when they already are), OnBufferSwitch32/64 runs, the outputs are
//   converted and OutputReady is called. Nothing on that path allocates, locks
//   or makes a system call. What it reads (buffers, converters, the handlers)
//   changes only while the driver is stopped: the setters of the buffer-switch
//   events, the convert method and clipping stop a running driver, change, and
//   start it again; a driver makes no period once Stop has returned.
// * The host's own thread carries the driver's notifications, never audio: the
//   message callback and the sample-rate notification are posted to it, in
//   order, and it runs Reset (or hands a reset request to OnResetRequest) and
//   the latency and rate events.
// * Every public operation may be called from any thread; the host serialises
//   them with its own recursive lock, which its thread also holds while it
//   handles a notification. Events other than the buffer-switch ones run with
//   that lock held (on the host thread, or on the caller's thread for events
//   raised by a public operation, e.g. OnLatencyChanged from DriverIndex), so a
//   handler may call the host but must not wait for another thread that does.
// * sampleRateDidChange is posted like every other notification: SetSampleRate
//   and OnSampleRateChanged run on the host thread (calling them on the
//   driver's thread would let a handler that stops the driver wait for the very
//   thread it runs on).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_asio/asioconvert.h"
#include "capture_asio/asiodriver.h"
#include "capture_asio/asiolist.h"
#include "capture_asio/driverloader.h"

namespace kord {

// Flags of TAsioTimeSub, as the bits of the time info flags.
enum : uint32_t {
    atSystemTimeValid = kSystemTimeValid,
    atSamplePositionValid = kSamplePositionValid,
    atSampleRateValid = kSampleRateValid,
    atSpeedValid = kSpeedValid,
    atSampleRateChanged = kSampleRateChanged,
    atClockSourceChanged = kClockSourceChanged,
};

// A time record with change notification.
class TAsioTimeSub {
public:
    TAsioTimeSub();  // speed 1.0, rate 44100, position 0, the first four flags
    int64_t SamplePos() const { return FBufferTime.timeInfo.samplePosition.value(); }
    void SetSamplePos(int64_t v);
    double Speed() const { return FBufferTime.timeInfo.speed; }
    void SetSpeed(double v);
    double SampleRate() const { return FBufferTime.timeInfo.sampleRate; }
    void SetSampleRate(double v);
    uint32_t Flags() const { return FBufferTime.timeInfo.flags; }
    void SetFlags(uint32_t f) { FBufferTime.timeInfo.flags = f; }
    std::function<void()> OnChanged;
    TAsioTime FBufferTime{};
};

// Message numbers of the host's queue (the hidden window's private messages).
enum : int32_t {
    PM_ASIO = 2676,               // driver message: wParam 0 reset, 1 switch, 2 switch with time, 3 latencies
    PM_UpdSamplePos = 2677,       // sent synchronously from BufferSwitchTimeInfo
    PM_BufSwitch = 2678,          // kept for numbering; periods are handled on the driver's thread
    PM_BufSwitchTimeInfo = 2679,  // kept for numbering
    PM_Reset = 2680,              // kept for numbering; not posted
    PM_RateDidChange = 2681,      // this project: sampleRateDidChange, handled on the host thread
};

enum TAsioCanDo : uint32_t {
    acdInputMonitor = 1u << 0,
    acdTimeInfo = 1u << 1,
    acdTimeCode = 1u << 2,
    acdTransport = 1u << 3,
    acdInputGain = 1u << 4,
    acdInputMeter = 1u << 5,
    acdOutputGain = 1u << 6,
    acdOutputMeter = 1u << 7,
};

enum TAsioSupport : uint32_t {
    assSupportsTimeInfo = 1u << 0,
    assSupportsTimeCode = 1u << 1,
    assSupportsInputMonitor = 1u << 2,
};

enum class TPreventClipping { pcNone, pcDigital, pcAnalog };
enum class TBufferPreFill { bpfNone, bpfZero, bpfNoise, bpfCustom };
enum class TConvertMethod { cmNone, cm32, cm64 };
enum class TOutputDither { odNone, odUDF, odTDF };
enum TConvertOptimization : uint32_t { coSSE = 1, co3DNow = 2 };

class TCustomAsioHostBasic;
class TCustomAsioHost;

using TNotifyEvent = std::function<void(TCustomAsioHostBasic& sender)>;
using TSamplePositionUpdateEvent = std::function<void(TCustomAsioHostBasic& sender, int64_t samplePosition)>;
using TBufferSwitchEventNative =
    std::function<void(TCustomAsioHostBasic& sender, const TAsioBufferInfo* bufferInfo, int32_t bufferIndex)>;
using TBufferSwitchEvent32 =
    std::function<void(TCustomAsioHost& sender, float* const* inBuffer, float* const* outBuffer)>;
using TBufferSwitchEvent64 =
    std::function<void(TCustomAsioHost& sender, double* const* inBuffer, double* const* outBuffer)>;

class TCustomAsioHostBasic {
public:
    // Builds its own driver list from `registry` (default: TAsioRegistry::defaults())
    // and runs UpdateList, ignoring any error.
    TCustomAsioHostBasic();
    explicit TCustomAsioHostBasic(TAsioRegistry registry);
    virtual ~TCustomAsioHostBasic();
    TCustomAsioHostBasic(const TCustomAsioHostBasic&) = delete;
    TCustomAsioHostBasic& operator=(const TCustomAsioHostBasic&) = delete;

    // ---- virtual operations (in the driver model's slot order) ----
    virtual void SetActive(bool value);
    virtual void SetDriverIndex(int value);
    virtual void SetDriverName(const std::string& name);
    virtual bool BuildBuffers();
    virtual int32_t GetInputMeter(int32_t channel);
    virtual int32_t GetOutputMeter(int32_t channel);
    virtual void BufferSwitch(int32_t index);
    virtual void BufferSwitchTimeInfo(int32_t index, const TAsioTime& params);
    virtual void ReleaseBuffers();
    virtual void DetectBufferSize();
    virtual void SetSampleRate(double value);
    virtual AsioError CanSampleRate(double sampleRate);
    virtual int GetNumDrivers() const;
    virtual void CloseDriver();
    virtual AsioError ControlPanel();
    virtual void OpenDriver();
    virtual void Reset();
    virtual void SetInputGain(int32_t channel, int32_t gain);
    virtual void SetOutputGain(int32_t channel, int32_t gain);

    // ---- properties ----
    bool Active() const { return FActive; }
    int DriverIndex() const { return FDriverIndex; }
    const std::string& DriverName() const { return FDriverName; }
    int32_t DriverVersion() const { return FDriverVersion; }
    std::vector<std::string> DriverList() const;
    const TDavAsioDriverList& AsioDriverList() const { return FAsioDriverList; }
    double SampleRate() const { return FSampleRate; }
    int32_t BufferSize() const { return FBufferSize; }
    int32_t BufferMinimum() const { return FMin; }
    int32_t BufferMaximum() const { return FMax; }
    int32_t BufferPreferredSize() const { return FPref; }
    int32_t BufferGranularity() const { return FGran; }
    int32_t InputChannelCount() const { return FInputChannelCount; }
    int32_t OutputChannelCount() const { return FOutputChannelCount; }
    int32_t InputLatency() const { return FInputLatency; }
    int32_t OutputLatency() const { return FOutputLatency; }
    // Raises EAsioError("Index out of bounds %d") outside 0 .. count-1.
    TAsioChannelInfo GetInputChannelInfo(int index) const;
    TAsioChannelInfo GetOutputChannelInfo(int index) const;
    uint32_t CanDos() const { return FAsioCanDos; }
    uint32_t Supports() const { return FAsioSupports; }
    void SetSupports(uint32_t s) { FAsioSupports = s; }
    int32_t EngineVersion() const { return FEngineVersion; }
    TAsioTimeSub& AsioTime() { return FAsioTime; }
    bool BuffersCreated() const { return FBuffersCreated; }

    // ---- events (set from any thread; raised with the host lock held) ----
    TNotifyEvent OnCreate, OnDestroy, OnReset, OnDriverChanged, OnLatencyChanged, OnSampleRateChanged,
        OnBuffersCreate, OnBuffersDispose;
    // When assigned, a driver's reset request or buffer-size change is handed to
    // it (on the host thread) instead of running Reset() there, so the owner can
    // stop its stream first and reopen the driver when it chooses, in order with
    // its own starts and stops.
    TNotifyEvent OnResetRequest;
    TSamplePositionUpdateEvent OnUpdateSamplePos;
    TBufferSwitchEventNative OnBufferSwitchNative;
    // Assigning an event while the host thread may raise it: take Lock() first,
    // or use the setters of TCustomAsioHost for the buffer-switch events.
    std::recursive_mutex& Lock() { return lock_; }

    // ---- diagnostics (any thread) ----
    // The open driver (nullptr when none); for tests and driver-specific requests.
    IStdCallAsio* Driver() { return FDriver.get(); }
    // Periods handled since creation.
    uint64_t HandledPeriods() const { return handledPeriods_.load(); }
    // Why the last driver creation or Init failed ("" when it did not).
    const std::string& LastDriverError() const { return lastDriverError_; }
    // Blocks until every message posted before the call has been handled, or the
    // timeout passes (ms); false on timeout. Must not be called on the host thread.
    bool WaitIdle(int timeoutMs = 5000);

    // Callback entry points (public for the per-instance trampolines).
    void cbBufferSwitch(int32_t index, AsioBool directProcess);
    TAsioTime* cbBufferSwitchTimeInfo(TAsioTime* params, int32_t index, AsioBool directProcess);
    void cbSampleRateDidChange(double rate);
    int32_t cbAsioMessage(int32_t selector, int32_t value, void* message, double* opt);

protected:
    void shutdown();                           // the destroy sequence; idempotent
    std::atomic<uint64_t> handledPeriods_{0};  // counted by the period path
    TAsioTime periodTime_{};                   // the period path's time record (driver's thread)

    int32_t FMin = 0, FMax = 0, FPref = 0, FGran = 0;
    std::unique_ptr<IStdCallAsio> FDriver;
    TAsioTimeSub FAsioTime;
    int32_t FEngineVersion = 2;
    bool FBuffersCreated = false;
    uint32_t FAsioCanDos = 0;
    TDavAsioDriverList FAsioDriverList;
    TAsioCallbacks FCallbacks{};
    TAsioBufferInfo* FInputBuffers = nullptr;
    TAsioBufferInfo* FOutputBuffers = nullptr;
    // The driver's in-place table of inputs (see kKordInputsInPlace), or null.
    const void* const* inPlace_ = nullptr;
    double FSampleRate = 44100.0;
    bool FActive = false;
    int FDriverIndex = -1;
    std::string FDriverName;
    int32_t FDriverVersion = 0;
    int32_t FInputLatency = 0, FOutputLatency = 0;
    int32_t FInputChannelCount = 0, FOutputChannelCount = 0;
    int32_t FBufferSize = 0;
    std::vector<TAsioChannelInfo> FInputChannelInfos, FOutputChannelInfos;
    std::vector<TInConverter> FInConverters;
    std::vector<TOutConverter> FOutConverters;
    uint32_t FAsioSupports = assSupportsTimeInfo | assSupportsTimeCode;
    uint32_t randomState_ = 1;
    float nextRandom();  // uniform in -1 .. 1

private:
    struct Queue;
    struct Msg;
    void init();
    bool post(int32_t msg, int32_t wparam, int64_t lparam, double value = 0);
    void threadMain();
    // Handles one message as the message loop does: errors logged, lost
    // periods reported.
    void handleOne(const Msg& m);
    void handle(const Msg& m);
    void zeroDriverBuffers();

    std::recursive_mutex lock_;
    std::vector<uint8_t> bufferInfoStore_;  // FUnAlignedBuffer
    std::unique_ptr<Queue> queue_;
    std::atomic<uint64_t> postedCount_{0}, doneCount_{0};
    std::string lastDriverError_;
    int callbackSet_ = -1;
    std::thread thread_;
    bool shutDown_ = false;
};

class TCustomAsioHost : public TCustomAsioHostBasic {
public:
    TCustomAsioHost();
    explicit TCustomAsioHost(TAsioRegistry registry);
    ~TCustomAsioHost() override;

    bool BuildBuffers() override;
    void BufferSwitchTimeInfo(int32_t index, const TAsioTime& params) override;
    void DetectBufferSize() override;
    virtual void ConvertMethodChanged();
    virtual void ConvertOptimizationsChanged();
    virtual void PreventClippingChanged();
    virtual void AllocateConvertBuffers();

    // Assigning OnBufferSwitch64 selects cm64, else OnBufferSwitch32 selects cm32,
    // removing both selects cmNone; a change of method reallocates the buffers.
    void SetOnBufferSwitch32(TBufferSwitchEvent32 handler);
    void SetOnBufferSwitch64(TBufferSwitchEvent64 handler);
    TConvertMethod ConvertMethod() const { return FConvertMethod; }
    void SetConvertMethod(TConvertMethod m);
    uint32_t ConvertOptimizations() const { return FConvertOptimizations; }
    void SetConvertOptimizations(uint32_t o);
    TPreventClipping PreventClipping() const { return FPreventClipping; }
    void SetPreventClipping(TPreventClipping p);
    TBufferPreFill PreFillInBuffer() const { return FInBufferPreFill; }
    void SetPreFillInBuffer(TBufferPreFill p) {
        whileStopped([&] { FInBufferPreFill = p; });
    }
    TBufferPreFill PreFillOutBuffer() const { return FOutBufferPreFill; }
    void SetPreFillOutBuffer(TBufferPreFill p) {
        whileStopped([&] { FOutBufferPreFill = p; });
    }
    bool InputMonitor() const { return FInputMonitor; }
    void SetInputMonitor(bool v) {
        whileStopped([&] { FInputMonitor = v; });
    }
    // Dithered output is not implemented: the capture system writes only silence.
    TOutputDither OutputDither() const { return FOutputDither; }
    void SetOutputDither(TOutputDither d) { FOutputDither = d; }
    float OutputVolume(int channel) const;

protected:
    TPreventClipping FPreventClipping = TPreventClipping::pcNone;
    TBufferPreFill FInBufferPreFill = TBufferPreFill::bpfNone;
    TBufferPreFill FOutBufferPreFill = TBufferPreFill::bpfNone;
    TBufferSwitchEvent32 FOnBufferSwitch32;
    TBufferSwitchEvent64 FOnBufferSwitch64;
    std::vector<std::vector<float>> FSingleInBuffer, FSingleOutBuffer;
    std::vector<std::vector<double>> FDoubleInBuffer, FDoubleOutBuffer;
    std::vector<float*> singleIn_, singleOut_;
    std::vector<float*> inPtrs_;  // the inputs handed to OnBufferSwitch32 this period
    std::vector<double*> doubleIn_, doubleOut_;
    bool FInputMonitor = false;
    uint32_t FConvertOptimizations = coSSE | co3DNow;
    std::vector<float> FOutputVolume;
    TClipPrevent FClipPrevent;
    TConvertMethod FConvertMethod = TConvertMethod::cmNone;
    TOutputDither FOutputDither = TOutputDither::odNone;

private:
    void setupDefaults();
    void updateConvertMethod();
    // Runs `change` with the driver stopped, restarting it after when it ran:
    // the period path reads what the change touches without a lock.
    template <class F>
    void whileStopped(F&& change) {
        std::lock_guard g(Lock());
        const bool was = FActive;
        if (was) SetActive(false);
        change();
        if (was) SetActive(true);
    }
    // One period through the float (cm32) or double (cm64) buffers.
    template <class T>
    void switchPeriod(int half);
};

// The host the capture device uses.
class TAsioHost final : public TCustomAsioHost {
public:
    using TCustomAsioHost::TCustomAsioHost;
    // The host thread is stopped before any part of the object is taken down:
    // it may be in a virtual call (BufferSwitchTimeInfo) until then.
    ~TAsioHost() override { shutdown(); }
};

}  // namespace kord
