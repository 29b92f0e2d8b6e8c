// Opening a driver and reading what it offers: the host's part that runs with
// the driver stopped, under the host's lock.
#include <algorithm>
#include <bit>

#include "capture_drivers/asiohost.h"

namespace kord {

void TAsioHost::clearValues() {
    FDriverName.clear();
    FInputLatency = 0;
    FInputChannelCount = 0;
    FBufferSize = 0;
}

void TAsioHost::SetDriverIndex(int value) {
    std::lock_guard g(lock_);
    if (value == FDriverIndex) return;
    const bool wasActive = FActive;
    SetActive(false);
    if (value < -1 || value >= FAsioDriverList.Count()) value = -1;
    FDriverIndex = value;
    CloseDriver();
    if (value == -1) {
        clearValues();
        return;
    }
    FDriverName = FAsioDriverList.GetItem(value).Name();
    try {
        OpenDriver();
    } catch (const EAsioError&) {
        // Index -1, the values cleared, the error passed on; a half-opened
        // driver is closed too, so index -1 always means no driver.
        FDriverIndex = -1;
        CloseDriver();
        clearValues();
        throw;
    }
    char name[256] = {};
    driver_->ops().name(driver_->driver(), name, sizeof name);
    name[sizeof name - 1] = 0;
    if (name[0]) FDriverName = name;
    SetActive(wasActive);
}

void TAsioHost::OpenDriver() {
    std::lock_guard g(lock_);
    const bool wasActive = FActive;
    SetActive(false);
    CloseDriver();
    lastDriverError_.clear();
    if (FDriverIndex >= 0)
        driver_ = TDriverInstance::open(FAsioDriverList.GetItem(FDriverIndex), calls_, lastDriverError_);
    if (!driver_) throw EAsioError("Asio driver failed!");
    readDriver();
    SetActive(wasActive);
}

void TAsioHost::readDriver() {
    const kord_driver_ops& ops = driver_->ops();
    kord_driver* d = driver_->driver();
    kord_buffer_sizes sizes{};
    ops.buffer_sizes(d, &sizes);
    if (sizes.minimum == sizes.maximum) sizes.preferred = sizes.minimum;
    if (sizes.preferred < 1) throw EAsioError("Prefered buffer size invalid!");
    FBufferSize = sizes.preferred;
    FSampleRate = ops.rate(d);
    FInputChannelCount = std::max(0, ops.input_count(d));
    const size_t n = static_cast<size_t>(FInputChannelCount);
    FInputChannelInfos.assign(n, TAsioChannelInfo{});
    converters_.assign(n, nullptr);
    floats_.assign(n, {});
    inputs_.assign(n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        kord_input in{};
        ops.input(d, static_cast<int32_t>(i), &in);
        TAsioChannelInfo& ci = FInputChannelInfos[i];
        ci.channel = static_cast<int32_t>(i);
        ci.type = in.type;
        std::copy(std::begin(in.name), std::end(in.name), ci.name);
        ci.name[sizeof ci.name - 1] = 0;
        const TInConvertFloat conv = inputConverter(in.type).ic32;  // raises for an unknown type
        // Floats as this machine keeps them are read where the driver has them.
        if (in.type == ASIOSTFloat32LSB && std::endian::native == std::endian::little) continue;
        converters_[i] = conv;
        floats_[i].assign(static_cast<size_t>(FBufferSize), 0.0f);
        inputs_[i] = floats_[i].data();
    }
    FInputLatency = ops.latency(d);
}

void TAsioHost::CloseDriver() {
    std::lock_guard g(lock_);
    if (!driver_) return;
    SetActive(false);
    driver_.reset();
    FInputLatency = 0;
    FInputChannelCount = 0;
    FInputChannelInfos.clear();
}

}  // namespace kord
