/*
 * Loads the library with every symbol bound at once and never closes it; the first missing symbol
 * ends the loop, leaving the earlier slots filled.
 */
#include "platform/sharedlib.h"

#include <dlfcn.h>

namespace kord {

std::string openLibrary(const char* soname, std::initializer_list<LibrarySymbol> symbols) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        return e ? std::string(e) : std::string(soname) + " cannot be loaded";
    }
    for (const LibrarySymbol& s : symbols)
        if (!(*s.slot = dlsym(handle, s.name))) return std::string(soname) + " has no " + s.name;
    return {};
}

}  // namespace kord
