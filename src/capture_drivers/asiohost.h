#pragma once
// The host: owns one open driver instance, hands each period of input to its
// handler as floats and carries the driver's notifications. One host per
// capture device; several run at once, each the owner of its own callbacks.
//
// Threads
// -------
// * A period is handled on the driver's own thread, in its period callback:
//   inputs already in floats of this machine's byte order are handed on where
//   the driver keeps them, the others are converted into the host's buffers,
//   and the handler (OnBufferSwitch32) runs. Nothing on that path allocates,
//   locks or makes a system call. What it reads (buffers, converters, the
//   handler) changes only while the driver is stopped: the handler's setter
//   stops a running driver, changes it and starts it again; a driver makes no
//   period once its stop has returned.
// * The host's own thread carries the driver's notifications, never audio:
//   they are posted to it in order, and it runs Reset (or hands a reset
//   request to OnResetRequest) and the latency and rate events.
// * Every public operation may be called from any thread; the host serialises
//   them with its own recursive lock, which its thread also holds while it
//   handles a notification. Events run with that lock held, so a handler may
//   call the host but must not wait for another thread that does.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_drivers/asioconvert.h"
#include "capture_drivers/asiolist.h"
#include "capture_drivers/driverloader.h"

namespace kord {

// One input as the driver describes it.
struct TAsioChannelInfo {
    int32_t channel = 0;
    int32_t type = 0;  // sample type code
    char name[32] = {};
};

class TAsioHost;
using TNotifyEvent = std::function<void(TAsioHost& sender)>;
// One period: a float buffer of BufferSize() samples per input.
using TBufferSwitchEvent32 = std::function<void(TAsioHost& sender, const float* const* inputs)>;

class TAsioHost {
public:
    // Builds its own driver list from `folders` and scans it.
    explicit TAsioHost(DriverFolders folders = DriverFolders::defaults());
    ~TAsioHost();
    TAsioHost(const TAsioHost&) = delete;
    TAsioHost& operator=(const TAsioHost&) = delete;

    // Starts (true) or stops the driver's periods. Without a driver, or when
    // the driver does not start, the host stays inactive.
    void SetActive(bool value);
    bool Active() const { return FActive; }
    // Opens driver `value` of the list (-1 or out of range: none), keeping
    // Active. Raises EAsioError ("Asio driver failed!", "Prefered buffer size
    // invalid!", "Converter type unknown") with index -1 and no driver left.
    void SetDriverIndex(int value);
    int DriverIndex() const { return FDriverIndex; }
    const std::string& DriverName() const { return FDriverName; }
    int GetNumDrivers() const { return FAsioDriverList.Count(); }
    // Opens the current index's driver anew (errors as SetDriverIndex, the index kept).
    void OpenDriver();
    void CloseDriver();
    // Raises OnReset, then OpenDriver.
    void Reset();
    // Takes the absolute value; 0 or above 1048575 is 44100. A rate the open
    // driver cannot run at changes nothing.
    void SetSampleRate(double value);
    double SampleRate() const { return FSampleRate; }

    // The period: the driver's preferred size, or its only one when its
    // minimum and maximum agree.
    int32_t BufferSize() const { return FBufferSize; }
    int32_t InputChannelCount() const { return FInputChannelCount; }
    int32_t InputLatency() const { return FInputLatency; }
    // Raises EAsioError("Index out of bounds %d") outside 0 .. count-1.
    TAsioChannelInfo GetInputChannelInfo(int index) const;
    bool DriverOpen() const { return driver_ != nullptr; }

    // The period handler (null: periods are counted, nothing else).
    void SetOnBufferSwitch32(TBufferSwitchEvent32 handler);
    // Events (assign with Lock() held while the host may raise them).
    TNotifyEvent OnReset, OnLatencyChanged, OnSampleRateChanged;
    // When assigned, a driver's reset request or buffer-size change is handed to
    // it (on the host thread) instead of running Reset() there, so the owner can
    // stop its stream first and reopen the driver when it chooses, in order with
    // its own starts and stops.
    TNotifyEvent OnResetRequest;
    std::recursive_mutex& Lock() { return lock_; }

    // A request of the open driver's own (tests and tools); -1 without a driver.
    int32_t Control(int32_t request, void* arg);
    // Periods handled since creation.
    uint64_t HandledPeriods() const { return handledPeriods_.load(); }
    // Why the last driver open failed ("" when it did not).
    const std::string& LastDriverError() const { return lastDriverError_; }
    // Blocks until every notification posted before the call has been handled,
    // or the timeout passes (ms); false on timeout. Not on the host thread.
    bool WaitIdle(int timeoutMs = 5000);

private:
    struct Queue;
    struct Msg {
        int32_t notice = 0;
        double value = 0;
    };
    // The driver's callbacks; `owner` is the host.
    static void onPeriod(void* owner, const void* const* inputs, int32_t frames);
    static void onNotify(void* owner, int32_t notice, double value);
    void period(const void* const* inputs, int32_t frames);
    void post(const Msg& m);
    void threadMain();
    void handle(const Msg& m);
    // Reads the open driver's buffer sizes, rate, inputs and latency, and
    // readies the period path for them.
    void readDriver();
    void clearValues();
    template <class F>
    void whileStopped(F&& change);

    std::recursive_mutex lock_;
    TDavAsioDriverList FAsioDriverList;
    kord_host calls_{};
    std::unique_ptr<TDriverInstance> driver_;
    bool FActive = false;
    int FDriverIndex = -1;
    std::string FDriverName;
    double FSampleRate = 44100.0;
    int32_t FBufferSize = 0;
    int32_t FInputChannelCount = 0;
    int32_t FInputLatency = 0;
    std::vector<TAsioChannelInfo> FInputChannelInfos;
    // The period path: per input its converter (null: handed on in place),
    // its float buffer, and the pointers handed to the handler.
    std::vector<TInConvertFloat> converters_;
    std::vector<std::vector<float>> floats_;
    std::vector<const float*> inputs_;
    TBufferSwitchEvent32 FOnBufferSwitch32;
    std::atomic<uint64_t> handledPeriods_{0};
    std::string lastDriverError_;

    std::unique_ptr<Queue> queue_;
    std::atomic<uint64_t> postedCount_{0}, doneCount_{0};
    std::thread thread_;
};

}  // namespace kord
