/*
 * Serves the Prometheus text page at /metrics through libmicrohttpd, whose functions are resolved
 * at runtime into one cached table. `start` parses the listen address, resolves it and binds a
 * socket of its own. It then hands that socket to a daemon that runs requests on its own polling
 * thread, with the `SnapshotBox` as the callback's context. Each GET or HEAD renders the box's
 * latest snapshot, and any other path or method gets a short error reply. `stop` and the
 * destructor shut the daemon down, and `start` does nothing while a daemon runs.
 */
#include "monitor/metricsserver.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "monitor/metricstext.h"
#include "platform/sharedlib.h"

namespace kord {

namespace {

// libmicrohttpd is opened when the endpoint is first started, not linked: a
// recorder without a metrics endpoint (the default) never maps it, nor the
// TLS libraries it depends on.
#define KORD_MHD_FUNCTIONS(X)                                                                        \
    X(MHD_start_daemon) X(MHD_stop_daemon) X(MHD_create_response_from_buffer_with_free_callback_cls) \
        X(MHD_add_response_header) X(MHD_queue_response) X(MHD_destroy_response)

// Each pointer is typed with decltype of the library's own declaration, so calls through it are
// checked against the real signatures.
struct Mhd {
#define KORD_MHD_POINTER(name) decltype(&::name) name = nullptr;
    KORD_MHD_FUNCTIONS(KORD_MHD_POINTER)
#undef KORD_MHD_POINTER
};

// Null, with the reason in `why`, when the library cannot be loaded.
const Mhd* mhd(std::string* why = nullptr) {
    // The static initialiser runs once, so a failed load is remembered too: later calls return the
    // same reason without trying again.
    static const std::pair<Mhd, std::string> loaded = [] {
        std::pair<Mhd, std::string> l;
#define KORD_MHD_SYMBOL(name) LibrarySymbol{#name, reinterpret_cast<void**>(&l.first.name)},
        l.second = openLibrary("libmicrohttpd.so.12", {KORD_MHD_FUNCTIONS(KORD_MHD_SYMBOL)});
#undef KORD_MHD_SYMBOL
        return l;
    }();
    if (why) *why = loaded.second;
    // An empty reason means every symbol was resolved.
    return loaded.second.empty() ? &loaded.first : nullptr;
}

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

MHD_Result reply(MHD_Connection* c, unsigned status, std::string body, const char* type,
                 const char* allow = nullptr) {
    // Only reached from `onRequest`, which runs inside a daemon that exists only after a
    // successful load.
    const Mhd* m = mhd();  // loaded: the server runs
    // The body is handed over, not copied: the response frees it once sent.
    auto* owned = new std::string(std::move(body));
    MHD_Response* r = m->MHD_create_response_from_buffer_with_free_callback_cls(
        owned->size(), owned->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, owned);
    if (!r) {
        delete owned;
        // No response took the string, so it is freed here.
        return MHD_NO;
    }
    m->MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (allow) m->MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, allow);
    const MHD_Result rc = m->MHD_queue_response(c, status, r);
    // The queued response holds its own reference, so dropping ours here does not cancel the
    // reply.
    m->MHD_destroy_response(r);
    return rc;
}

MHD_Result onRequest(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                     const char*, size_t*, void**) {
    // The context is the box that `start` passed to the daemon.
    const auto& box = *static_cast<const SnapshotBox*>(cls);
    // The path must match exactly: "/metrics/" gets a 404.
    if (std::strcmp(url, "/metrics") != 0) return reply(c, MHD_HTTP_NOT_FOUND, "Not found\n", "text/plain");
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return reply(c, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n", "text/plain", "GET, HEAD");
    const auto snapshot = box.latest();
    // Until the recorder has published its first state there is nothing true
    // to say: a failed scrape, not a page of zeros.
    if (!snapshot) return reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, "Starting\n", "text/plain");
    return reply(c, MHD_HTTP_OK, metricsText(*snapshot), kContentType);
}

bool allDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Brackets an IPv6 address so that appending ":port" stays readable; a service that does not
// convert leaves the port at 0.
std::string numericHost(const sockaddr* a, socklen_t len, int& port) {
    char host[INET6_ADDRSTRLEN] = "";
    char serv[16] = "";
    getnameinfo(a, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    port = std::atoi(serv);
    return a->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
}

}  // namespace

bool parseListenAddress(const std::string& s, std::string& host, int& port, std::string& why) {
    std::string portText;
    if (allDigits(s)) {
        host = "127.0.0.1";
        portText = s;
    } else if (!s.empty() && s[0] == '[') {
        const size_t close = s.find("]:");
        if (close == std::string::npos) {
            why = "\"" + s + "\" is not ADDR:PORT (an IPv6 address is written [::1]:9464)";
            return false;
        }
        host = s.substr(1, close - 1);
        portText = s.substr(close + 2);
    } else {
        const size_t colon = s.rfind(':');
        // Rejects a missing host (":9464") and an unbracketed IPv6 address such as "::1:9464",
        // whose first and last colons differ.
        if (colon == std::string::npos || colon == 0 || s.find(':') != colon) {
            why = "\"" + s + "\" is not ADDR:PORT (such as 127.0.0.1:9464, [::1]:9464 or a port alone)";
            return false;
        }
        host = s.substr(0, colon);
        portText = s.substr(colon + 1);
    }
    // The length check keeps `stoi` in range; "99999" passes it and fails the 65535 bound. Port 0
    // is accepted, and the system picks one.
    if (host.empty() || !allDigits(portText) || portText.size() > 5 || std::stoi(portText) > 65535) {
        why = "\"" + s + "\" is not ADDR:PORT (the port is a number from 0 to 65535)";
        return false;
    }
    port = std::stoi(portText);
    return true;
}

MetricsServer::MetricsServer(const SnapshotBox& box) : box_(box) {}

MetricsServer::~MetricsServer() { stop(); }

bool MetricsServer::start(const std::string& addrPort, std::string& why) {
    // A running server is kept as it is, even when `addrPort` names a different address.
    if (running()) return true;
    std::string host;
    int port = 0;
    if (!parseListenAddress(addrPort, host, port, why)) return false;
    std::string missing;
    const Mhd* m = mhd(&missing);
    if (!m) {
        why = "the HTTP library cannot be loaded (" + missing + ")";
        return false;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = "cannot find the address " + host + ": " + gai_strerror(rc);
        return false;
    }
    // The socket is ours, so a port in use is said with the system's reason.
    int fd = -1;
    int family = 0;
    std::string failed;
    // Each resolved address is tried until one binds and listens; `failed` keeps the reason from
    // the last one that did not.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            failed = std::strerror(errno);
            continue;
        }
        const int on = 1;
        // Lets a restarted recorder bind at once while connections from the last run are still
        // winding down.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // An IPv6 socket is kept to IPv6 alone rather than also taking IPv4 traffic.
        if (a->ai_family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (bind(s, a->ai_addr, a->ai_addrlen) != 0 || listen(s, 32) != 0) {
            int p = 0;
            failed = numericHost(a->ai_addr, a->ai_addrlen, p) + ":" + service + ": " + std::strerror(errno);
            close(s);
            continue;
        }
        fd = s;
        family = a->ai_family;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        why = "cannot listen at " + failed;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Reading the address back reports the port the system chose when 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    int boundPort = 0;
    const std::string boundHost = numericHost(reinterpret_cast<sockaddr*>(&bound), len, boundPort);

    // epoll, not select: the recorder holds many files open, and select
    // cannot watch a descriptor above 1023.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    if (family == AF_INET6) flags |= MHD_USE_IPv6;
    // The context parameter is a non-const pointer, but `onRequest` only reads through it.
    daemon_ = m->MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, const_cast<SnapshotBox*>(&box_),
                               MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_TIMEOUT, 10u,
                               MHD_OPTION_CONNECTION_LIMIT, 32u, MHD_OPTION_END);
    if (!daemon_) {
        // The daemon did not take the socket, so it is closed here.
        close(fd);
        why = "the HTTP server did not start at " + boundHost + ":" + std::to_string(boundPort);
        return false;
    }
    port_ = boundPort;
    address_ = boundHost + ":" + std::to_string(boundPort);
    return true;
}

void MetricsServer::stop() {
    if (!daemon_) return;
    // `daemon_` is set only after a successful load, so `mhd()` is not null here.
    mhd()->MHD_stop_daemon(daemon_);  // closes the listening socket too
    daemon_ = nullptr;
}

}  // namespace kord
