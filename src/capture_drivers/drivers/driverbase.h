#pragma once
// What every KORD driver shares: its driver file, its inputs, the host's
// callbacks, and the table of operations the library exports, built from a
// driver class. A driver derives from DriverBase, says in init() how many
// inputs of which sample type it has, and calls deliver() from its own thread
// once per period with one buffer per input.
//
// Compiled into each driver's shared object (not into the host library).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "capture_drivers/driverapi.h"
#include "capture_drivers/driverfile.h"

namespace kord::drivers {

using DriverSettings = kord::DriverSettings;

long long intValueOf(const DriverSettings& e, const std::string& key, long long def);
double doubleValueOf(const DriverSettings& e, const std::string& key, double def);
bool boolValueOf(const DriverSettings& e, const std::string& key, bool def);
// A path from a file: absolute as is, relative to the folder of `relativeTo`.
std::string resolvePath(const std::string& path, const std::string& relativeTo);
// Monotonic clock in nanoseconds.
int64_t monotonicNs();
// Real-time priority for the calling thread where permitted, else a high nice value.
void raiseThreadPriority();

class DriverBase {
public:
    DriverBase(std::string driverFile, const kord_host& host);
    virtual ~DriverBase() = default;

    // Reads the configuration and finds the device; false with the reason in `error`.
    virtual bool init(std::string& error) = 0;
    virtual kord_buffer_sizes bufferSizes() const = 0;
    virtual bool canRate(double rate) const = 0;
    virtual bool setRate(double rate) = 0;
    // Starts periods of `frames`; false when it cannot.
    virtual bool start(int32_t frames) = 0;
    // Returns when no period call runs or follows.
    virtual void stop() = 0;
    virtual int32_t control(int32_t /*request*/, void* /*arg*/) { return -1; }

    const std::string& name() const { return driverName_; }
    int32_t inputCount() const { return numInputs_; }
    void input(int32_t index, kord_input& info) const;
    double rate() const { return sampleRate_.load(); }
    int32_t latency() const { return inputLatency_.load(); }
    int64_t periodsDelivered() const { return periods_.load(); }

protected:
    // Driver thread: one period, a buffer of `frames` samples per input.
    void deliver(const void* const* inputs, int32_t frames) {
        periods_.fetch_add(1, std::memory_order_relaxed);
        host_.period(host_.owner, inputs, frames);
    }
    // Any thread of the driver's.
    void notify(int32_t notice, double value = 0) { host_.notify(host_.owner, notice, value); }

    std::string driverFile_;
    DriverSettings settings_;  // the keys of the driver file
    std::string driverName_ = "KORD driver";
    int32_t numInputs_ = 0;
    std::vector<std::string> inputNames_;
    int32_t sampleType_ = ASIOSTFloat32LSB;
    std::atomic<double> sampleRate_{48000.0};
    std::atomic<int32_t> inputLatency_{0};

private:
    kord_host host_;
    std::atomic<int64_t> periods_{0};
};

// The table of operations over a driver class constructible from
// (driverFile, host).
template <class D>
const kord_driver_ops* driverOps() {
    static const kord_driver_ops ops = {
        KORD_DRIVER_INTERFACE_VERSION,
        [](const char* file, const kord_host* host, char* error, int32_t size) -> kord_driver* {
            std::string why;
            try {
                auto* d = new D(file ? file : "", *host);
                if (d->init(why)) return reinterpret_cast<kord_driver*>(static_cast<DriverBase*>(d));
                delete d;
            } catch (const std::exception& e) {
                why = e.what();
            }
            if (error && size > 0) {
                const size_t n = std::min(why.size(), static_cast<size_t>(size) - 1);
                why.copy(error, n);
                error[n] = 0;
            }
            return nullptr;
        },
        [](kord_driver* d) { delete reinterpret_cast<DriverBase*>(d); },
        [](kord_driver* d, char* name, int32_t size) {
            const std::string& n = reinterpret_cast<DriverBase*>(d)->name();
            if (size <= 0) return;
            const size_t k = std::min(n.size(), static_cast<size_t>(size) - 1);
            n.copy(name, k);
            name[k] = 0;
        },
        [](kord_driver* d) { return reinterpret_cast<DriverBase*>(d)->inputCount(); },
        [](kord_driver* d, int32_t i, kord_input* info) -> int32_t {
            auto* b = reinterpret_cast<DriverBase*>(d);
            if (!info || i < 0 || i >= b->inputCount()) return -1;
            b->input(i, *info);
            return 0;
        },
        [](kord_driver* d, kord_buffer_sizes* s) { *s = reinterpret_cast<DriverBase*>(d)->bufferSizes(); },
        [](kord_driver* d) { return reinterpret_cast<DriverBase*>(d)->rate(); },
        [](kord_driver* d, double r) -> int32_t {
            return reinterpret_cast<DriverBase*>(d)->canRate(r) ? 0 : -1;
        },
        [](kord_driver* d, double r) -> int32_t {
            return reinterpret_cast<DriverBase*>(d)->setRate(r) ? 0 : -1;
        },
        [](kord_driver* d) { return reinterpret_cast<DriverBase*>(d)->latency(); },
        [](kord_driver* d, int32_t frames) -> int32_t {
            return reinterpret_cast<DriverBase*>(d)->start(frames) ? 0 : -1;
        },
        [](kord_driver* d) { reinterpret_cast<DriverBase*>(d)->stop(); },
        [](kord_driver* d, int32_t request, void* arg) {
            return reinterpret_cast<DriverBase*>(d)->control(request, arg);
        },
    };
    return &ops;
}

}  // namespace kord::drivers

// Exports the table of operations of a driver class.
#define KORD_DEFINE_DRIVER(Class)                                                                      \
    extern "C" __attribute__((visibility("default"))) const kord_driver_ops* kord_driver_interface() { \
        return kord::drivers::driverOps<Class>();                                                      \
    }
