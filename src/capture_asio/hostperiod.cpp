// The host's part on the driver's thread: the callback entry points and one
// period's way from the driver's buffers to the buffer-switch handler and back.
// No allocation, no lock, no system call on this path: what it reads (buffers,
// converters, handlers) changes only while the driver is stopped, and a stopped
// driver calls no more.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "capture_asio/asiohost.h"
#include "capture_asio/hostcallbacks.h"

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

}  // namespace

const TAsioCallbacks& callbackSet(int i) { return kCallbackSets[static_cast<size_t>(i)]; }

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

float TCustomAsioHostBasic::nextRandom() {
    // xorshift32: cheap, allocation-free, uniform enough for pre-fill noise.
    uint32_t x = randomState_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState_ = x;
    return static_cast<float>(static_cast<double>(x) / 2147483647.5 - 1.0);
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
    // format are handed on in place from the driver's half buffer (or, when
    // the driver offered it, from where the driver's own samples lie), which
    // the driver leaves alone until this call returns: converting them would
    // only copy every sample once more.
    std::vector<T*>* handed = &in;
    if constexpr (single) {
        inPtrs_.assign(in.begin(), in.end());
        handed = &inPtrs_;
    }
    for (int i = 0; i < FInputChannelCount; ++i) {
        T* buf = in[static_cast<size_t>(i)];
        const void* samples = inPlace_ ? inPlace_[i] : FInputBuffers[i].buffers[half];
        if constexpr (single) {
            if (FInBufferPreFill == TBufferPreFill::bpfNone && !clip &&
                FInputChannelInfos[static_cast<size_t>(i)].type == ASIOSTFloat32LSB &&
                std::endian::native == std::endian::little) {
                inPtrs_[static_cast<size_t>(i)] = static_cast<float*>(const_cast<void*>(samples));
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
                    FInConverters[static_cast<size_t>(i)].ic32(samples, buf, n);
                else
                    FInConverters[static_cast<size_t>(i)].ic64(samples, buf, n);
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
