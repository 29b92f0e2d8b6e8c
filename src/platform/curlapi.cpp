#include "platform/curlapi.h"

#include "platform/sharedlib.h"

namespace kord {

namespace {

struct Loaded {
    Curl api;
    std::string why;
    bool ok = false;
};

Loaded load() {
    Loaded l;
#define KORD_CURL_SYMBOL(name) LibrarySymbol{"curl_" #name, reinterpret_cast<void**>(&l.api.name)},
    l.why = openLibrary("libcurl.so.4", {KORD_CURL_FUNCTIONS(KORD_CURL_SYMBOL)});
#undef KORD_CURL_SYMBOL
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
