/*
 * Gives every driver its shared half: typed readers for registry values, a monotonic clock, thread
 * priority, and DriverBase's answers to the driver interface. The constructor loads the registry
 * file, CreateBuffers allocates one two-half block per buffer record and keeps the host callbacks,
 * and the driver thread then calls deliverPeriod once per period, which publishes position and
 * time, calls the host's buffer switch for the current half and flips it. DisposeBuffers drops
 * that state again. In-place delivery hands the host a table of one pointer per buffer record
 * through Future.
 */
#include "capture_asio/drivers/driverbase.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "capture_asio/asioconvert.h"

namespace kord::drivers {
namespace {
// Lets boolValueOf accept any case, so "TRUE", "Yes" and "ON" all count.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Copies at most size - 1 bytes and always terminates, so size must be at least 1; "KORD JACK"
// into 32 bytes copies 9 bytes and sets dst[9] to 0.
void copyName(char* dst, size_t size, const std::string& src) {
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}
}  // namespace

// Base 0 accepts decimal, 0x hex and leading-zero octal: "0x200" gives 512, "010" gives 8. The
// whole text must be consumed, so "512k" (used 3 of 4) gives def, as does an out-of-range value
// that throws.
long long intValueOf(const RegistryEntries& e, const std::string& key, long long def) {
    std::string v = registryValue(e, key);
    if (v.empty()) return def;
    try {
        size_t used = 0;
        long long r = std::stoll(v, &used, 0);
        return used == v.size() ? r : def;
    } catch (...) {
        return def;
    }
}

// Same whole-text rule: "48000.5" gives 48000.5, "48k" gives def.
double doubleValueOf(const RegistryEntries& e, const std::string& key, double def) {
    std::string v = registryValue(e, key);
    if (v.empty()) return def;
    try {
        size_t used = 0;
        double r = std::stod(v, &used);
        return used == v.size() ? r : def;
    } catch (...) {
        return def;
    }
}

// Empty or unrecognised text returns def.
bool boolValueOf(const RegistryEntries& e, const std::string& key, bool def) {
    std::string v = lower(registryValue(e, key));
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return def;
}

// "ir.wav" relative to "/etc/kord/a.reg" gives "/etc/kord/ir.wav"; a relativeTo without a slash
// leaves the path unchanged.
std::string resolvePath(const std::string& path, const std::string& relativeTo) {
    if (path.empty() || path[0] == '/') return path;
    auto slash = relativeTo.find_last_of('/');
    if (slash == std::string::npos) return path;
    return relativeTo.substr(0, slash + 1) + path;
}

int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Tries SCHED_FIFO at priority 70 first; if that is refused, falls back to nice -15 for this
// thread's id, and a failure there is ignored.
void raiseThreadPriority() {
    sched_param sp{};
    sp.sched_priority = 70;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -15);
}

// The registry is read here so a driver's init code can already consult registry_.
DriverBase::DriverBase(std::string clsid, std::string registryFile)
    : clsid_(std::move(clsid)), registryFile_(std::move(registryFile)) {
    if (!registryFile_.empty()) readRegistryFile(registryFile_, registry_);
}

void DriverBase::GetDriverName(char* name) { copyName(name, 32, driverName_); }

void DriverBase::GetErrorMessage(char* string) { copyName(string, kAsioErrorMessageSize, error_); }

AsioError DriverBase::GetChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    if (numInputChannels) *numInputChannels = numInputs_;
    if (numOutputChannels) *numOutputChannels = numOutputs_;
    return ASE_OK;
}

AsioError DriverBase::GetLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    if (inputLatency) *inputLatency = inputLatency_.load();
    if (outputLatency) *outputLatency = outputLatency_.load();
    return ASE_OK;
}

// Only the single internal source is reported; the caller must offer room for at least one entry.
AsioError DriverBase::GetClockSources(TAsioClockSource* clocks, int32_t* numSources) {
    if (!clocks || !numSources || *numSources < 1) return ASE_InvalidParameter;
    std::memset(&clocks[0], 0, sizeof clocks[0]);
    clocks[0].index = 0;
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = 1;
    copyName(clocks[0].name, sizeof clocks[0].name, "Internal");
    *numSources = 1;
    return ASE_OK;
}

AsioError DriverBase::SetClockSource(int32_t reference) {
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

// Both values are those of the latest deliverPeriod; acquire pairs with its release stores.
AsioError DriverBase::GetSamplePosition(TAsioSamples* sPos, TAsioTimeStamp* tStamp) {
    if (sPos) *sPos = TAsioInt64::from(position_.load(std::memory_order_acquire));
    if (tStamp) *tStamp = TAsioInt64::from(stamp_.load(std::memory_order_acquire));
    return ASE_OK;
}

AsioError DriverBase::GetChannelInfo(TAsioChannelInfo* info) {
    if (!info) return ASE_InvalidParameter;
    const bool in = info->isInput != 0;
    const int32_t count = in ? numInputs_ : numOutputs_;
    if (info->channel < 0 || info->channel >= count) return ASE_InvalidParameter;
    const auto& names = in ? inputNames_ : outputNames_;
    info->isActive = 0;
    // Before CreateBuffers every channel reports inactive; afterwards a channel is active when its
    // first half has memory.
    if (created_) {
        const auto& halves = in ? inHalf_ : outHalf_;
        info->isActive = halves[static_cast<size_t>(info->channel)][0] != nullptr;
    }
    info->channelGroup = 0;
    info->type = sampleType_;
    std::string n = static_cast<size_t>(info->channel) < names.size()
                        ? names[static_cast<size_t>(info->channel)]
                        : (in ? "Input " : "Output ") + std::to_string(info->channel + 1);
    copyName(info->name, sizeof info->name, n);
    return ASE_OK;
}

AsioError DriverBase::CreateBuffers(TAsioBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    const TAsioCallbacks* callbacks) {
    // A second CreateBuffers without DisposeBuffers in between is refused.
    if (created_) return ASE_InvalidMode;
    if (!callbacks || (numChannels > 0 && !bufferInfos) || numChannels < 0) return ASE_InvalidParameter;
    if (!acceptBufferSize(bufferSize)) return ASE_InvalidMode;
    inHalf_.assign(static_cast<size_t>(numInputs_), {nullptr, nullptr});
    outHalf_.assign(static_cast<size_t>(numOutputs_), {nullptr, nullptr});
    memory_.clear();
    // inPlace_ has one entry per buffer record, in the host's bufferInfos order; inPlaceSlot_ maps
    // each input channel to its record index, -1 when unused.
    inPlace_.assign(static_cast<size_t>(numChannels), nullptr);
    inPlaceSlot_.assign(static_cast<size_t>(numInputs_), -1);
    inPlaceTaken_ = false;
    // One half holds bufferSize samples of the type's width: 512 frames of a 4-byte type give 2048
    // bytes per half, 4096 per block.
    const size_t bytes = static_cast<size_t>(bufferSize) * static_cast<size_t>(sampleTypeWidth(sampleType_));
    for (int32_t k = 0; k < numChannels; ++k) {
        TAsioBufferInfo& b = bufferInfos[k];
        auto& table = b.isInput ? inHalf_ : outHalf_;
        // A bad channel number clears the channel tables and memory and fails. A duplicate channel
        // number lets the later record win in both the table and inPlaceSlot_.
        if (b.channelNum < 0 || b.channelNum >= static_cast<int32_t>(table.size())) {
            inHalf_.clear();
            outHalf_.clear();
            memory_.clear();
            return ASE_InvalidParameter;
        }
        // Growing memory_ moves the inner vectors but not their heap storage, so the half pointers
        // taken earlier stay valid.
        memory_.emplace_back(bytes * 2, 0);
        uint8_t* m = memory_.back().data();
        table[static_cast<size_t>(b.channelNum)] = {m, m + bytes};
        if (b.isInput) inPlaceSlot_[static_cast<size_t>(b.channelNum)] = k;
        b.buffers[0] = m;
        b.buffers[1] = m + bytes;
    }
    callbacks_ = callbacks;
    bufferSize_ = bufferSize;
    half_ = 0;
    // Time info is used only when the host confirms both the selector and the feature and supplies
    // bufferSwitchTimeInfo; otherwise plain bufferSwitch is called.
    timeInfo_ =
        callbacks_->asioMessage &&
        callbacks_->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
        callbacks_->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1 &&
        callbacks_->bufferSwitchTimeInfo;
    created_ = true;
    return ASE_OK;
}

AsioError DriverBase::DisposeBuffers() {
    if (!created_) return ASE_InvalidMode;
    created_ = false;
    callbacks_ = nullptr;
    inHalf_.clear();
    outHalf_.clear();
    memory_.clear();
    inPlace_.clear();
    inPlaceSlot_.clear();
    inPlaceTaken_ = false;
    return ASE_OK;
}

void DriverBase::zeroBuffers() {
    for (auto& m : memory_) std::fill(m.begin(), m.end(), 0);
}

AsioError DriverBase::Future(int32_t selector, void* opt) {
    switch (selector) {
        case kAsioCanTimeInfo:
            return ASE_SUCCESS;
        case kAsioEnableTimeCodeRead:
        case kAsioDisableTimeCodeRead:
            return ASE_SUCCESS;
        case kKordInputsInPlace:
            // Taken while stopped, before the first period that uses it.
            if (!opt || !created_ || !canDeliverInPlace()) return ASE_InvalidParameter;
            *static_cast<const void* const**>(opt) = inPlace_.data();
            inPlaceTaken_.store(true, std::memory_order_release);
            return ASE_SUCCESS;
        default:
            return ASE_InvalidParameter;
    }
}

AsioError DriverBase::OutputReady() {
    outputReadyCount_.fetch_add(1, std::memory_order_relaxed);
    return ASE_OK;
}

// Returns 0 without callbacks or when the host does not report the selector as supported; support
// is asked before the real message.
int32_t DriverBase::hostMessage(int32_t selector, int32_t value) {
    const TAsioCallbacks* cb = callbacks_;
    if (!cb || !cb->asioMessage) return 0;
    if (cb->asioMessage(kAsioSelectorSupported, selector, nullptr, nullptr) != 1) return 0;
    return cb->asioMessage(selector, value, nullptr, nullptr);
}

void DriverBase::hostRateChanged(double rate) {
    const TAsioCallbacks* cb = callbacks_;
    if (cb && cb->sampleRateDidChange) cb->sampleRateDidChange(rate);
}

// Without callbacks nothing is published and the half does not flip.
void DriverBase::deliverPeriod(int64_t samplePosition) {
    const TAsioCallbacks* cb = callbacks_;
    if (!cb) return;
    const int64_t now = monotonicNs();
    position_.store(samplePosition, std::memory_order_release);
    stamp_.store(now, std::memory_order_release);
    periods_.fetch_add(1, std::memory_order_relaxed);
    if (timeInfo_) {
        time_ = TAsioTime{};
        time_.timeInfo.speed = 1.0;
        time_.timeInfo.samplePosition = TAsioInt64::from(samplePosition);
        time_.timeInfo.systemTime = TAsioInt64::from(now);
        time_.timeInfo.sampleRate = sampleRate_.load();
        time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | kSpeedValid;
        // The half passed is the one the driver just filled; the flip below makes the driver fill
        // the other one next.
        cb->bufferSwitchTimeInfo(&time_, half_, 1);
    } else {
        cb->bufferSwitch(half_, 1);
    }
    half_ ^= 1;
}

}  // namespace kord::drivers
