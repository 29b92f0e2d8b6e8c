#pragma once
// libcurl, loaded the first time a web request is made instead of when the
// program starts. Only the alarm webhook and the update check make requests,
// and most recorders use neither; linking libcurl would load it and the
// thirty libraries it depends on (TLS, Kerberos, LDAP, SSH...) into every
// recorder at start-up, milliseconds and megabytes for nothing.
//
// The pointers have the types of the functions in the header this is built
// against, and the library is opened by that header's soname, so a call
// through them is the call the linker would have made.
#include <curl/curl.h>

#include <string>

// Every libcurl function the recorder calls, without its "curl_" prefix.
#define KORD_CURL_FUNCTIONS(X)                                                                           \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_strerror) X(free) \
        X(multi_init) X(multi_cleanup) X(multi_add_handle) X(multi_remove_handle) X(multi_perform)      \
            X(multi_poll) X(multi_info_read) X(multi_wakeup) X(slist_append) X(slist_free_all) X(url)   \
                X(url_cleanup) X(url_get) X(url_set)

namespace kord {

struct Curl {
#define KORD_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
    KORD_CURL_FUNCTIONS(KORD_CURL_POINTER)
#undef KORD_CURL_POINTER
};

// The library, loaded and initialised on the first call (from any thread);
// nullptr when it cannot be loaded, with the reason in `why`.
const Curl* curl(std::string* why = nullptr);

}  // namespace kord
