// A driver registry file as stored: any bytes. The reader and the class
// identifier parser take it without crashing; a bad identifier raises the
// conversion error the driver list expects.
#include <exception>

#include "capture_asio/asiolist.h"
#include "capture_asio/driverfile.h"
#include "fuzzsupport.h"

using namespace kord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::appdata() + "/fuzz.driver";
    fuzz::writeBytes(path, data, size);
    RegistryEntries entries;
    if (readRegistryFile(path, entries)) {
        for (const char* key : {"name", "description", "clsid", "library"}) (void)registryValue(entries, key);
        try {
            (void)TGuid::parse(registryValue(entries, "clsid")).toString();
        } catch (const std::exception&) {
        }
    }
    fuzz::dropPosted();
    return 0;
}
