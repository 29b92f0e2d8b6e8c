/*
 * Loads a driver's shared library, gets its table of operations from the exported entry function,
 * and checks the table's interface version before handing it out. TDriverInstance::open uses that
 * table to open one instance with the host's callbacks, and the instance stays owned until
 * destruction closes it. Every failure comes back as text in `error`, and a library of the first
 * interface is told apart from one that exports no known entry at all.
 */
#include "capture_drivers/driverloader.h"

#include <dlfcn.h>

#include "platform/paths.h"

namespace kord {

const kord_driver_ops* loadDriverLibrary(const std::string& library, std::string& error) {
    // Clears any earlier loader error, so the text read after a failed dlopen belongs to this
    // call.
    dlerror();
    // RTLD_NODELETE: a driver's library stays mapped after its last instance
    // is closed, so a late thread-exit handler of a library it loaded never
    // runs into unmapped code.
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
        const char* e = dlerror();
        error = e ? e : "cannot load " + library;
        return nullptr;
    }
    const std::string file = fileNameOf(library);
    auto entry = reinterpret_cast<kord_driver_entry_fn>(dlsym(lib, KORD_DRIVER_ENTRY));
    // A missing entry symbol and an entry that returns null both end in the same error branch
    // below.
    const kord_driver_ops* ops = entry ? entry() : nullptr;
    if (!ops) {
        // Libraries of the first driver interface exported a factory instead.
        error = dlsym(lib, "kord_asio_create_driver")
                    ? "Driver library " + file + " speaks driver interface version 1, this program version " +
                          std::to_string(KORD_DRIVER_INTERFACE_VERSION)
                    : "Driver library " + file + " speaks no driver interface of this program (no " +
                          KORD_DRIVER_ENTRY + ")";
        dlclose(lib);
        return nullptr;
    }
    if (ops->version != KORD_DRIVER_INTERFACE_VERSION) {
        error = "Driver library " + file + " speaks driver interface version " +
                std::to_string(ops->version) + ", this program version " +
                std::to_string(KORD_DRIVER_INTERFACE_VERSION);
        dlclose(lib);
        return nullptr;
    }
    return ops;
}

std::unique_ptr<TDriverInstance> TDriverInstance::open(const TDavAsioDriverDescription& entry,
                                                       const kord_host& host, std::string& error) {
    const kord_driver_ops* ops = loadDriverLibrary(entry.Filename(), error);
    if (!ops) return nullptr;
    // The driver writes its reason into this zeroed buffer, bounded by the size passed along.
    char text[256] = {};
    kord_driver* drv = ops->open(entry.DriverFile().c_str(), &host, text, sizeof text);
    if (!drv) {
        // Forces a terminator in case the driver filled all 256 bytes, so the copy into `error`
        // stays within the buffer.
        text[sizeof text - 1] = 0;
        error = text[0] ? text : "the driver did not open";
        return nullptr;
    }
    return std::unique_ptr<TDriverInstance>(new TDriverInstance(ops, drv));
}

// Only the instance is closed here; the library is never dlclosed after a successful load and so
// stays mapped.
TDriverInstance::~TDriverInstance() { ops_->close(drv_); }

}  // namespace kord
