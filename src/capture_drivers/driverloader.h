#pragma once
// One open driver instance: the driver's library (dlopen), its table of
// operations, checked for the interface version, and the instance it opened
// with the host's callbacks. Destroying it closes the instance; the library
// stays mapped (see driverloader.cpp).
//
// Threads: create, call and destroy an instance on one thread at a time.
#include <memory>
#include <string>

#include "capture_drivers/asiolist.h"
#include "capture_drivers/driverapi.h"

namespace kord {

class TDriverInstance {
public:
    // Loads the entry's library and opens an instance with `host`; null with
    // the reason in `error` (a library that speaks another interface version,
    // or none, is named with the version).
    static std::unique_ptr<TDriverInstance> open(const TDavAsioDriverDescription& entry,
                                                 const kord_host& host, std::string& error);
    ~TDriverInstance();
    TDriverInstance(const TDriverInstance&) = delete;
    TDriverInstance& operator=(const TDriverInstance&) = delete;

    const kord_driver_ops& ops() const { return *ops_; }
    kord_driver* driver() const { return drv_; }

private:
    TDriverInstance(const kord_driver_ops* ops, kord_driver* drv) : ops_(ops), drv_(drv) {}
    const kord_driver_ops* ops_;
    kord_driver* drv_;
};

// The operations of a driver library, or null with the reason; the library
// stays loaded.
const kord_driver_ops* loadDriverLibrary(const std::string& library, std::string& error);

}  // namespace kord
