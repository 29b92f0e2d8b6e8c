#pragma once
// What every KORD driver shares: the registry file it was created from, its
// channels and double buffers, the callbacks, the sample position and the
// bookkeeping of the driver interface. A driver derives from DriverBase, says
// how many channels of which type it has, and calls deliverPeriod() from its own
// thread once per period after filling the input half inputHalf(ch, half()).
//
// Compiled into each driver's shared object (not into the host library).
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture_asio/asiodriver.h"
#include "capture_asio/driverfile.h"

namespace kord::drivers {

using RegistryEntries = kord::RegistryEntries;

long long intValueOf(const RegistryEntries& e, const std::string& key, long long def);
double doubleValueOf(const RegistryEntries& e, const std::string& key, double def);
bool boolValueOf(const RegistryEntries& e, const std::string& key, bool def);
// A path from a file: absolute as is, relative to the folder of `relativeTo`.
std::string resolvePath(const std::string& path, const std::string& relativeTo);
// Monotonic clock in nanoseconds (the time stamps of GetSamplePosition).
int64_t monotonicNs();
// Real-time priority for the calling thread where permitted, else a high nice value.
void raiseThreadPriority();

class DriverBase : public IAsioDriver {
public:
    DriverBase(std::string clsid, std::string registryFile);

    void Release() override { delete this; }
    void GetDriverName(char* name) override;
    int32_t GetDriverVersion() override { return 1; }
    void GetErrorMessage(char* string) override;
    AsioError GetChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    AsioError GetLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    AsioError GetClockSources(TAsioClockSource* clocks, int32_t* numSources) override;
    AsioError SetClockSource(int32_t reference) override;
    AsioError GetSamplePosition(TAsioSamples* sPos, TAsioTimeStamp* tStamp) override;
    AsioError GetChannelInfo(TAsioChannelInfo* info) override;
    AsioError CreateBuffers(TAsioBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            const TAsioCallbacks* callbacks) override;
    AsioError DisposeBuffers() override;
    AsioError ControlPanel() override { return ASE_NotPresent; }
    AsioError Future(int32_t selector, void* opt) override;
    AsioError OutputReady() override;

    int64_t outputReadyCount() const { return outputReadyCount_.load(); }
    int64_t periodsDelivered() const { return periods_.load(); }

protected:
    // Fills GetBufferSize's answers (any of them may be null).
    static AsioError answerBufferSize(int32_t min, int32_t max, int32_t preferred, int32_t granularity,
                                      int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                      int32_t* granularitySize) {
        if (minSize) *minSize = min;
        if (maxSize) *maxSize = max;
        if (preferredSize) *preferredSize = preferred;
        if (granularitySize) *granularitySize = granularity;
        return ASE_OK;
    }

    virtual ~DriverBase() = default;
    // The size CreateBuffers accepts (the driver's current period).
    virtual bool acceptBufferSize(int32_t size) const = 0;

    // Driver thread: the input half the driver fills now, or nullptr when the
    // host did not activate that input.
    uint8_t* inputHalf(int ch) { return inHalf_[static_cast<size_t>(ch)][static_cast<size_t>(half_)]; }
    // A driver whose samples stay put for the length of a period (a server's
    // port buffers) may hand them to the host in place instead of copying
    // them into the halves: it says so here, and when the host took the offer
    // (inputsInPlace()), it calls setInputInPlace() for each active input
    // before deliverPeriod().
    virtual bool canDeliverInPlace() const { return false; }
    bool inputsInPlace() const { return inPlaceTaken_.load(std::memory_order_acquire); }
    // Driver thread; false when the host did not activate that input.
    bool setInputInPlace(int ch, const void* samples) {
        const int slot = inPlaceSlot_[static_cast<size_t>(ch)];
        if (slot < 0) return false;
        inPlace_[static_cast<size_t>(slot)] = samples;
        return true;
    }
    bool inputActive(int ch) const { return inHalf_[static_cast<size_t>(ch)][0] != nullptr; }
    // Driver thread: the output half the host filled last (nullptr when inactive).
    const uint8_t* outputHalf(int ch) const {
        return outHalf_[static_cast<size_t>(ch)][static_cast<size_t>(half_)];
    }
    // Driver thread: hands the filled half to the host and switches halves. The
    // position is that of the first frame of the period.
    void deliverPeriod(int64_t samplePosition);
    void setError(const std::string& text) { error_ = text; }
    void zeroBuffers();
    bool buffersCreated() const { return created_; }
    // Host callback for messages; nullptr before CreateBuffers.
    int32_t hostMessage(int32_t selector, int32_t value);
    void hostRateChanged(double rate);

    std::string clsid_;
    std::string registryFile_;
    RegistryEntries registry_;
    std::string driverName_ = "KORD driver";
    std::string error_;
    int32_t numInputs_ = 0, numOutputs_ = 0;
    std::vector<std::string> inputNames_, outputNames_;
    int32_t sampleType_ = ASIOSTFloat32LSB;  // inputs and outputs
    std::atomic<double> sampleRate_{48000.0};
    int32_t bufferSize_ = 0;  // of the created buffers
    std::atomic<int32_t> inputLatency_{0}, outputLatency_{0};

private:
    const TAsioCallbacks* callbacks_ = nullptr;
    std::atomic<bool> created_{false};
    bool timeInfo_ = false;
    int half_ = 0;
    std::vector<std::vector<uint8_t>> memory_;
    std::vector<std::array<uint8_t*, 2>> inHalf_, outHalf_;
    // The in-place table the host reads (one entry per buffer record) and,
    // per input channel, its entry (-1: not active).
    std::vector<const void*> inPlace_;
    std::vector<int> inPlaceSlot_;
    std::atomic<bool> inPlaceTaken_{false};
    std::atomic<int64_t> position_{0}, stamp_{0};
    std::atomic<int64_t> outputReadyCount_{0}, periods_{0};
    TAsioTime time_{};
};

}  // namespace kord::drivers

// Defines the exported factory of a driver class constructible from
// (clsid, registryFile).
#define KORD_DEFINE_ASIO_DRIVER(Class)                                                            \
    extern "C" __attribute__((visibility("default"))) kord::IAsioDriver* kord_asio_create_driver( \
        int abiVersion, const char* clsid, const char* registryFile) {                            \
        if (abiVersion != kord::kAsioDriverAbiVersion) return nullptr;                            \
        try {                                                                                     \
            return new Class(clsid ? clsid : "", registryFile ? registryFile : "");               \
        } catch (...) {                                                                           \
            return nullptr;                                                                       \
        }                                                                                         \
    }
