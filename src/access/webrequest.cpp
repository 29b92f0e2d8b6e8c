/*
 * Makes one HTTPS GET through the curl API that curl() returns, or fails at once when it returns
 * none. get checks the host, then runs one transfer per hop and follows a redirect itself only
 * when it stays on the same scheme, host and port. It then checks that the reply is text and trims
 * it. transfer drives a single easy handle inside its own multi handle and publishes that handle
 * under multiMutex_, so abort() from another thread can wake its poll. validHost and urlPath check
 * the settings before any request is made.
 */
#include "access/webrequest.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/curlapi.h"

namespace kord {

namespace {

// get makes at most kMaxRedirects + 1 transfers (hops 0 to 3), so a fourth redirect in a row ends
// as "Too many redirects".
constexpr int kMaxRedirects = 3;
constexpr long kConnectTimeoutSeconds = 30;
// This limit covers the whole transfer, connecting included, while the limit above covers
// connecting only.
constexpr long kTimeoutSeconds = 120;

// Every failed reply is built here; get also uses it with err 0 and an empty message when the
// answer is empty.
WebReply failed(long err, std::string msg) {
    WebReply r;
    r.failure = true;
    r.err = err;
    r.errmsg = std::move(msg);
    return r;
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps std::tolower away from negative char values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "name" or "name:port" as name and port (443 when none is given).
std::pair<std::string, std::string> splitHost(const std::string& host) {
    // A ']' after the last colon means that colon lies inside an IPv6 literal: "[::1]" gives
    // {"[::1]", "443"}, and "Example.org:8443" gives {"example.org", "8443"}.
    size_t colon = host.rfind(':');
    if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return {lower(host), "443"};
    return {lower(host.substr(0, colon)), host.substr(colon + 1)};
}

struct UrlParts {
    std::string scheme, host, port, pathAndQuery;
};

// Returns nothing when the library is missing, no handle can be made, or the address is rejected;
// once made, the handle is freed on every path. A part the address lacks comes back empty.
std::optional<UrlParts> parseUrl(const std::string& url) {
    const Curl* api = curl();
    if (!api) return std::nullopt;
    CURLU* u = api->url();
    if (!u) return std::nullopt;
    std::optional<UrlParts> out;
    if (api->url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart p, unsigned flags) -> std::string {
            char* v = nullptr;
            if (api->url_get(u, p, &v, flags) != CURLUE_OK || !v) return {};
            std::string s = v;
            api->free(v);
            return s;
        };
        UrlParts r;
        r.scheme = lower(part(CURLUPART_SCHEME, 0));
        r.host = lower(part(CURLUPART_HOST, 0));
        r.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
        r.pathAndQuery = part(CURLUPART_PATH, 0);
        // The query is kept after '?', so a redirect's target path keeps it; the fragment is not
        // part of the new path.
        if (std::string q = part(CURLUPART_QUERY, 0); !q.empty()) r.pathAndQuery += "?" + q;
        out = r;
    }
    api->url_cleanup(u);
    return out;
}

// Declared here and defined after Transfer, whose members it uses.
size_t collect(char* data, size_t size, size_t count, void* user);

}  // namespace

struct WebRequest::Transfer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    bool tooLarge = false;
    std::string location;  // where a redirect points
    // The library writes its detailed message here; a zero first byte means it gave none.
    char errbuf[CURL_ERROR_SIZE] = {};
};

namespace {
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<WebRequest::Transfer*>(user);
    const size_t n = size * count;
    // The body never grows past kMaxReplyBytes: with 65000 bytes held, 1000 more would make 66000,
    // so the transfer stops and tooLarge tells get why.
    if (t->body.size() + n > kMaxReplyBytes) {
        t->tooLarge = true;
        return 0;  // ends the transfer
    }
    t->body.append(data, n);
    return n;
}
}  // namespace

// For example, "[::1]:8443" and "host.example:80" pass, while "host:", "-host" and "a b" fail. A
// port may have at most five digits, and a name must begin with a letter or digit.
bool validHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    size_t colon = host.rfind(':');
    std::string_view name = host, port;
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        for (char c : host.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':') return false;
        name = {};
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return false;
            port = host.substr(close + 2);
            if (port.empty()) return false;
        }
    } else if (colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
        if (port.empty()) return false;
    }
    for (char c : port)
        if (c < '0' || c > '9') return false;
    if (port.size() > 5) return false;
    if (host.front() != '[') {
        if (name.empty() || name.front() == '-' || name.front() == '.') return false;
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    }
    return true;
}

// Bytes at or below 0x20, at or above 0x7F, '#' and '%' are encoded again as upper-case %XX, so
// "/pad/my file.xml" becomes "/pad/my%20file.xml"; other characters pass unchanged.
std::optional<std::string> urlPath(const std::string& url) {
    const Curl* api = curl();
    if (!api) return std::nullopt;
    CURLU* u = api->url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    char* path = nullptr;
    if (api->url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        api->url_get(u, CURLUPART_PATH, &path, CURLU_URLDECODE) == CURLUE_OK && path) {
        static const char hex[] = "0123456789ABCDEF";
        std::string p;
        for (unsigned char c : std::string(path)) {
            if (c <= 0x20 || c >= 0x7F || c == '#' || c == '%') {
                p += '%';
                p += hex[c >> 4];
                p += hex[c & 15];
            } else {
                p += static_cast<char>(c);
            }
        }
        out = p;
    }
    api->free(path);
    api->url_cleanup(u);
    return out;
}

void WebRequest::abort() {
    // The flag is set before the wakeup, so a loop woken here sees it. With no transfer running,
    // the flag alone ends the next one.
    aborted_ = true;
    std::lock_guard g(multiMutex_);
    // A transfer runs only with the library loaded.
    if (multi_) curl()->multi_wakeup(static_cast<CURLM*>(multi_));
}

// Makes one attempt without following redirects, so get can check each target before going there.
WebRequest::Transfer WebRequest::transfer(const std::string& url, const WebRequestSpec& spec) {
    Transfer t;
    const Curl* api = curl();  // loaded: get() asked first
    CURL* easy = api->easy_init();
    CURLM* multi = api->multi_init();
    if (!easy || !multi) {
        if (easy) api->easy_cleanup(easy);
        if (multi) api->multi_cleanup(multi);
        t.code = CURLE_OUT_OF_MEMORY;
        return t;
    }
    curl_slist* headers = nullptr;
    headers = api->slist_append(headers, "Cache-Control: no-cache");
    headers = api->slist_append(headers, "Pragma: no-cache");

    api->easy_setopt(easy, CURLOPT_URL, url.c_str());
    api->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    api->easy_setopt(easy, CURLOPT_USERAGENT, spec.userAgent.c_str());
    api->easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    api->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!spec.caFile.empty()) api->easy_setopt(easy, CURLOPT_CAINFO, spec.caFile.c_str());
    // With NOSIGNAL set, the library does not use signals for its timeouts on this worker thread.
    api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    api->easy_setopt(easy, CURLOPT_TIMEOUT, kTimeoutSeconds);
    // A size the server announces is refused before the body arrives; collect catches a body whose
    // size was not announced.
    api->easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    api->easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    api->easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    api->easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errbuf);

    {
        std::lock_guard g(multiMutex_);
        // The handle is published before the transfer starts, so an abort from then on can wake
        // the poll.
        multi_ = multi;
    }
    api->multi_add_handle(multi, easy);
    // This result stays when the loop leaves through aborted_.
    t.code = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        if (aborted_) break;
        int running = 0;
        if (api->multi_perform(multi, &running) != CURLM_OK) {
            t.code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = api->multi_info_read(multi, &left))
                if (m->msg == CURLMSG_DONE) t.code = m->data.result;
            break;
        }
        // abort() wakes this wait at once.
        api->multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard g(multiMutex_);
        // Cleared under the mutex before cleanup, so abort() never wakes a freed handle.
        multi_ = nullptr;
    }
    if (t.code == CURLE_OK) {
        api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
        char* location = nullptr;
        if (api->easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            t.location = location;
    }
    api->multi_remove_handle(multi, easy);
    api->easy_cleanup(easy);
    api->multi_cleanup(multi);
    api->slist_free_all(headers);
    return t;
}

WebReply WebRequest::get(const WebRequestSpec& spec) {
    std::string why;
    const Curl* api = curl(&why);
    if (!api) return failed(CURLE_FAILED_INIT, why);
    if (!validHost(spec.host)) return failed(CURLE_URL_MALFORMAT, "Not a valid update server: " + spec.host);
    std::string path = spec.path;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        Transfer t = transfer("https://" + spec.host + path, spec);
        // Checked after every transfer, whatever its result, so an aborted request always reads
        // "Request abandoned".
        if (aborted_) return failed(CURLE_ABORTED_BY_CALLBACK, "Request abandoned");
        if (t.tooLarge || t.code == CURLE_FILESIZE_EXCEEDED)
            return failed(CURLE_FILESIZE_EXCEEDED,
                          "The reply is larger than " + std::to_string(kMaxReplyBytes) + " bytes");
        if (t.code != CURLE_OK)
            return failed(t.code, t.errbuf[0] ? std::string(t.errbuf) : api->easy_strerror(t.code));
        // A 3xx status without a Location header is not followed; its body goes through the text
        // check like any other reply.
        if (t.status >= 300 && t.status < 400 && !t.location.empty()) {
            std::optional<UrlParts> to = parseUrl(t.location);
            if (!to || to->scheme != "https" || std::make_pair(to->host, to->port) != splitHost(spec.host))
                return failed(CURLE_WEIRD_SERVER_REPLY, "Redirect to another host refused: " + t.location);
            path = to->pathAndQuery.empty() ? "/" : to->pathAndQuery;
            continue;
        }
        // The reply is text: line breaks and tabs, no other control bytes.
        for (unsigned char c : t.body)
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
                return failed(CURLE_WEIRD_SERVER_REPLY, "The reply is not text");
        size_t begin = 0, end = t.body.size();
        while (begin < end && static_cast<unsigned char>(t.body[begin]) <= 32) ++begin;
        while (end > begin && static_cast<unsigned char>(t.body[end - 1]) <= 32) --end;
        // A body of only whitespace gives a failure with err 0 and no message.
        if (begin == end) return failed(0, "");
        WebReply r;
        r.answer = t.body.substr(begin, end - begin);
        return r;
    }
    // Reached only after four transfers that were all redirects.
    return failed(CURLE_TOO_MANY_REDIRECTS, "Too many redirects");
}

}  // namespace kord
