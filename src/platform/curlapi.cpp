#include "platform/curlapi.h"

#include <dlfcn.h>

namespace kord {

namespace {

struct Loaded {
    Curl api;
    std::string why;
    bool ok = false;
};

Loaded load() {
    Loaded l;
    // Stays loaded for the life of the process: handles and transfers hold
    // pointers into it.
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        l.why = e ? e : "libcurl.so.4 cannot be loaded";
        return l;
    }
#define KORD_CURL_LOAD(name)                                                                              \
    if (l.why.empty() &&                                                                                  \
        !(l.api.name = reinterpret_cast<decltype(l.api.name)>(dlsym(handle, "curl_" #name))))            \
        l.why = "libcurl.so.4 has no curl_" #name;
    KORD_CURL_FUNCTIONS(KORD_CURL_LOAD)
#undef KORD_CURL_LOAD
    if (!l.why.empty()) return l;
    // Once, before any handle, as libcurl asks; it is not thread-safe, and
    // this runs once under the static's guard.
    if (const CURLcode c = l.api.global_init(CURL_GLOBAL_DEFAULT); c != CURLE_OK) {
        l.why = "libcurl cannot be initialised (" + std::to_string(static_cast<int>(c)) + ")";
        return l;
    }
    l.ok = true;
    return l;
}

}  // namespace

const Curl* curl(std::string* why) {
    static const Loaded loaded = load();
    if (why) *why = loaded.why;
    return loaded.ok ? &loaded.api : nullptr;
}

}  // namespace kord
