/*
 * Loads a driver's shared library and obtains its driver object through the exported factory,
 * reporting every failure as a flag plus text and never as an exception. CreateAsioDriver builds a
 * TStdCallAsio from a list entry's class identifier, library path and registry file. It hands the
 * adapter over only when the factory produced a driver; otherwise the adapter is destroyed and its
 * loadError text goes to the caller.
 */
#include "capture_asio/driverloader.h"

#include <dlfcn.h>

namespace kord {

TStdCallAsio::TStdCallAsio(const TGuid& asioCLSID, const std::string& library,
                           const std::string& registryFile, bool& success) {
    success = false;
    try {
        // Clears any earlier dlerror text, so that the text read after a failed dlopen belongs to
        // this load.
        dlerror();
        // RTLD_NODELETE: a driver's library stays mapped after the last adapter is
        // gone, so a late thread-exit handler of a library it loaded never runs
        // into unmapped code.
        lib_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!lib_) {
            const char* e = dlerror();
            // Falls back to "cannot load <path>" when dlerror gives no text.
            loadError_ = e ? e : "cannot load " + library;
            return;
        }
        auto factory = reinterpret_cast<KordAsioCreateDriverFn>(dlsym(lib_, KORD_ASIO_FACTORY_SYMBOL));
        if (!factory) {
            loadError_ = library + " has no " KORD_ASIO_FACTORY_SYMBOL;
            return;
        }
        // The factory receives the ABI version, the class identifier as text and the registry file
        // path.
        drv_ = factory(kAsioDriverAbiVersion, asioCLSID.toString().c_str(), registryFile.c_str());
        if (!drv_) {
            loadError_ = library + " made no driver";
            return;
        }
        success = true;
    } catch (const std::exception& e) {
        loadError_ = e.what();
    } catch (...) {
        loadError_ = "unknown error";
    }
}

TStdCallAsio::~TStdCallAsio() {
    // The driver is released while its library is still open, since its Release code lives in that
    // library.
    if (drv_) drv_->Release();
    drv_ = nullptr;
    if (lib_) dlclose(lib_);
}

bool CreateAsioDriver(const TDavAsioDriverDescription& entry, std::unique_ptr<IStdCallAsio>& driver,
                      std::string* error) {
    // Emptied first, so on every failure path the caller is left with no driver.
    driver.reset();
    try {
        bool ok = false;
        auto d = std::make_unique<TStdCallAsio>(entry.Guid(), entry.Filename(), entry.RegistryFile(), ok);
        if (!ok) {
            if (error) *error = d->loadError();
            return false;
        }
        driver = std::move(d);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    } catch (...) {
        // Non-standard exceptions leave error untouched.
        return false;
    }
}

}  // namespace kord
