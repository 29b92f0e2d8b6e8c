/* Driver libraries that are not of this program's interface version: one of
 * the first version (a factory, no table) and one of a later version (a table
 * the host must not use). Each only has to be found and refused. */
#include "capture_drivers/driverapi.h"

#if FIXTURE_VERSION == 1
__attribute__((visibility("default"))) void* kord_asio_create_driver(int version, const char* id,
                                                                     const char* file) {
    (void)version;
    (void)id;
    (void)file;
    return 0;
}
#else
static const kord_driver_ops kOps = {FIXTURE_VERSION};
__attribute__((visibility("default"))) const kord_driver_ops* kord_driver_interface(void) { return &kOps; }
#endif
