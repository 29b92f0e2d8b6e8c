#pragma once
// One HTTPS GET to the update server, as the update check and the error
// reports make it: the server's host and a request path, a user agent, the
// proxy the environment names (https_proxy, no_proxy, ...), caching bypassed,
// and the certificate and host name always verified, against the system's
// certificate store or a CA file named in the settings.
//
// Redirects are followed only on the same host; a redirect anywhere else, a
// reply of more than kMaxReplyBytes, and a reply that is not text are refused
// with a clear message.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kord {

constexpr size_t kMaxReplyBytes = 65536;

struct WebRequestSpec {
    std::string host;  // "name" or "name:port", no scheme, no path
    std::string path;  // from "/", query included, already encoded
    std::string userAgent;
    std::string caFile;  // empty: the system's certificate store
};

struct WebReply {
    bool failure = false;
    std::string answer;  // the reply, bytes of value 32 or less trimmed off both ends
    long err = 0;        // the library's error code; 0 for an empty answer
    std::string errmsg;
};

class WebRequest {
public:
    WebRequest() = default;
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // The thread that makes the request. Blocks until the reply is read, the
    // request fails, or abort() is called.
    WebReply get(const WebRequestSpec& spec);
    // Any thread: the running get (or the next) ends at once, as a failure.
    void abort();

    // One transfer's state (the library's write callback fills it).
    struct Transfer;

private:
    Transfer transfer(const std::string& url, const WebRequestSpec& spec);

    std::atomic<bool> aborted_{false};
    std::mutex multiMutex_;
    void* multi_ = nullptr;  // the running transfer's multi handle, under multiMutex_
};

// A host name or address, with an optional port: letters, digits, dots and
// hyphens (IPv6 in brackets), nothing that could change the address's meaning.
bool validHost(std::string_view host);
// The path of an https address, decoded as the URL parser gives it, with the
// bytes that cannot stand in a request line encoded again; nothing when the
// text is not an address.
std::optional<std::string> urlPath(const std::string& url);

}  // namespace kord
