// A driver file as stored: any bytes. The reader takes it without crashing,
// and so does the driver list that scans a folder holding it.
#include "capture_drivers/asiolist.h"
#include "capture_drivers/driverfile.h"
#include "fuzzsupport.h"

using namespace kord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::appdata() + "/fuzz.driver";
    fuzz::writeBytes(path, data, size);
    DriverSettings entries;
    if (readDriverFile(path, entries))
        for (const char* key : {"name", "description", "interface", "library"})
            (void)driverSetting(entries, key);
    TDavAsioDriverList list(DriverFolders::withFolders({fuzz::appdata()}));
    list.UpdateList();
    fuzz::dropPosted();
    return 0;
}
