/*
 * Holds the helpers compiled into each driver: typed reads of driver-file settings, path
 * resolution, a monotonic clock and thread priority, plus DriverBase's constructor and its
 * description of one input. The setting readers return the caller's default when a key is absent
 * or empty, or when its value does not parse in full.
 */
#include "capture_drivers/drivers/driverbase.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kord::drivers {
namespace {
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// `size` must be at least 1. The name is cut to size-1 bytes and always ends in a terminator.
void copyName(char* dst, size_t size, const std::string& src) {
    size_t n = std::min(size - 1, src.size());
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}
}  // namespace

// Base 0 accepts prefixes, so "0x200" gives 512 and "010" gives 8. A value is used only when it is
// consumed whole, so "512k" gives `def`, and an out-of-range value throws and also gives `def`.
long long intValueOf(const DriverSettings& e, const std::string& key, long long def) {
    std::string v = driverSetting(e, key);
    if (v.empty()) return def;
    try {
        size_t used = 0;
        long long r = std::stoll(v, &used, 0);
        return used == v.size() ? r : def;
    } catch (...) {
        return def;
    }
}

// "48000" parses, but "48k" stops early and returns `def`.
double doubleValueOf(const DriverSettings& e, const std::string& key, double def) {
    std::string v = driverSetting(e, key);
    if (v.empty()) return def;
    try {
        size_t used = 0;
        double r = std::stod(v, &used);
        return used == v.size() ? r : def;
    } catch (...) {
        return def;
    }
}

// Matching ignores case, and any other word, or an empty value, gives `def`.
bool boolValueOf(const DriverSettings& e, const std::string& key, bool def) {
    std::string v = lower(driverSetting(e, key));
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "0" || v == "false" || v == "no" || v == "off") return false;
    return def;
}

// For example, "fw.bin" relative to "/etc/kord/a.drv" becomes "/etc/kord/fw.bin". A `relativeTo`
// with no slash leaves the path unchanged.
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

// SCHED_FIFO at 70 needs permission. When it is refused, this thread (by its kernel id) gets nice
// -15, and that call's result is not checked.
void raiseThreadPriority() {
    sched_param sp{};
    sp.sched_priority = 70;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -15);
}

DriverBase::DriverBase(std::string driverFile, const kord_host& host)
    : driverFile_(std::move(driverFile)), host_(host) {
    // The result of readDriverFile is not checked, so an unreadable file leaves settings_ empty
    // and every setting takes its default.
    if (!driverFile_.empty()) readDriverFile(driverFile_, settings_);
}

void DriverBase::input(int32_t index, kord_input& info) const {
    info.type = sampleType_;
    const size_t i = static_cast<size_t>(index);
    // An index past the configured names gets a 1-based fallback, so index 2 becomes "Input 3".
    const std::string n = i < inputNames_.size() ? inputNames_[i] : "Input " + std::to_string(index + 1);
    copyName(info.name, sizeof info.name, n);
}

}  // namespace kord::drivers
