/*
 * Sends alarms to a webhook: deliver() pairs each alarm with the URL set at that moment and queues
 * it, and one worker thread takes them in order and POSTs each as JSON. Each POST gets its own
 * libcurl easy and multi handle, driven by a polling loop rather than one blocking call, so that
 * the destructor can wake the wait and abandon the transfer. The URL and the handle of the
 * transfer under way are shared between threads under m_. How each POST ends goes to a FailureLog,
 * whose cause key joins the server with the curl code or HTTP status.
 */
#include "alarms/webhook.h"

#include <nlohmann/json.hpp>

#include "core/eventlog.h"
#include "platform/curlapi.h"
#include "platform/threads.h"

namespace kord {

namespace {

// Returns the whole chunk as consumed; libcurl treats a short count as an error and would abort
// the transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

std::string alarmJson(const AlarmEvent& e) {
    nlohmann::json j;
    j["kind"] = alarmKindName(e.kind);
    j["state"] = e.raised ? "raised" : "cleared";
    j["subject"] = e.subject;
    j["text"] = e.text;
    // The duration goes only into a cleared alarm; a raised one has no "seconds" key.
    if (!e.raised) j["seconds"] = e.seconds;
    j["time"] = e.time;
    // A channel or folder name that is not valid UTF-8 still gives valid JSON.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string webhookServer(const std::string& url) {
    const Curl* api = curl();
    // Without the loaded library or a URL handle the server cannot be named, and "" is returned.
    if (!api) return {};
    CURLU* u = api->url();
    if (!u) return {};
    std::string out;
    // A URL that does not parse leaves `out` empty; the handle is freed either way.
    if (api->url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart p) -> std::string {
            char* v = nullptr;
            // A part the URL lacks, such as a port it does not state, comes back as "".
            if (api->url_get(u, p, &v, 0) != CURLUE_OK || !v) return {};
            std::string s = v;
            api->free(v);
            return s;
        };
        out = part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST);
        if (std::string port = part(CURLUPART_PORT); !port.empty()) out += ":" + port;
    }
    api->url_cleanup(u);
    return out;
}

AlarmWebhook::AlarmWebhook(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds timeout,
                           size_t capacity)
    : connectTimeout_(connectTimeout), timeout_(timeout), capacity_(capacity), queue_(capacity) {
    // worker_ is the last member, so every field the worker reads is initialised before it starts.
    worker_ = std::thread([this] { work(); });
}

AlarmWebhook::~AlarmWebhook() {
    // Stopping the queue first ends take() and makes post()'s loop see stopped(); the wakeup then
    // cuts short its poll. Both happen under m_, and post() clears multi_ under m_ before freeing
    // it, so a freed handle is never woken.
    queue_.stop();
    {
        std::lock_guard g(m_);
        // A transfer runs only with the library loaded.
        if (multi_) curl()->multi_wakeup(static_cast<CURLM*>(multi_));
    }
    worker_.join();
}

void AlarmWebhook::setUrl(std::string url) {
    std::lock_guard g(m_);
    url_ = std::move(url);
}

std::string AlarmWebhook::url() {
    std::lock_guard g(m_);
    return url_;
}

void AlarmWebhook::deliver(const AlarmEvent& e) {
    // The URL is fixed now, so a later setUrl() does not redirect alarms already queued.
    std::string to = url();
    if (to.empty()) return;
    // A true result is taken to mean the full queue dropped its oldest alarm.
    if (queue_.push({e, std::move(to)}))
        logevent("Alarm webhook falls behind: " + std::to_string(capacity_) +
                 " alarms wait, the oldest waiting is dropped");
}

void AlarmWebhook::work() {
    setCurrentThreadName("kord-webhook");
    while (std::optional<AlarmDelivery> d = queue_.take()) post(d->event, d->to);
}

void AlarmWebhook::post(const AlarmEvent& e, const std::string& url) {
    const std::string body = alarmJson(e);
    std::string why;
    const Curl* api = curl(&why);
    if (!api) {
        failures_.failed("library", "Alarm webhook failed: " + why);
        return;
    }
    CURL* easy = api->easy_init();
    CURLM* multi = api->multi_init();
    // Both handles or neither: whichever was made is freed before giving up.
    if (!easy || !multi) {
        if (easy) api->easy_cleanup(easy);
        if (multi) api->multi_cleanup(multi);
        failures_.failed("memory", "Alarm webhook failed: out of memory");
        return;
    }
    curl_slist* headers = api->slist_append(nullptr, "Content-Type: application/json");
    // Must outlive the transfer: libcurl writes its error text here until cleanup.
    char errbuf[CURL_ERROR_SIZE] = {};
    api->easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only http and https; any other scheme fails.
    api->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // No signals: libcurl otherwise may use them for DNS timeouts, which is unsuited to a worker
    // thread.
    api->easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count()));
    api->easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    api->easy_setopt(easy, CURLOPT_USERAGENT, "KORD alarm webhook");
    api->easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy this body; `body` lives until post() returns, past the cleanup. The
    // size is given explicitly.
    api->easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    api->easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The reply is not read; without this libcurl would print it on the
    // recorder's standard output.
    api->easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    api->easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

    {
        std::lock_guard g(m_);
        // Published so the destructor can wake multi_poll.
        multi_ = multi;
    }
    api->multi_add_handle(multi, easy);
    // Stays "aborted" unless a DONE message reports the real result.
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    bool stopped = false;
    for (;;) {
        // Checked every round, so a stop is seen after at most one poll (1 s, or at once when
        // woken).
        if (queue_.stopped()) {
            stopped = true;
            break;
        }
        int running = 0;
        if (api->multi_perform(multi, &running) != CURLM_OK) {
            // A failing multi interface counts as a failed start of the transfer.
            code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = api->multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            break;
        }
        // The destructor wakes this wait at once.
        api->multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard g(m_);
        // Cleared before the handles are freed below.
        multi_ = nullptr;
    }
    long status = 0;
    // The status is read only when the transfer completed; otherwise it stays 0.
    if (code == CURLE_OK) api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    api->multi_remove_handle(multi, easy);
    api->easy_cleanup(easy);
    api->multi_cleanup(multi);
    api->slist_free_all(headers);
    // An abandoned POST logs nothing: it neither failed nor worked.
    if (stopped) return;

    const std::string server = webhookServer(url);
    const std::string where = server.empty() ? std::string() : " (" + server + ")";
    if (code != CURLE_OK) {
        const std::string reason = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(code));
        // The server is part of the cause, so the same error at a new URL logs again, while a
        // second identical failure does not; an HTTP 500 twice gives one line, a 502 after it a
        // new one.
        failures_.failed(server + "\ncurl " + std::to_string(code),
                         "Alarm webhook failed: " + reason + where);
    } else if (status >= 300) {
        // A redirect is not followed, so the alarm did not arrive either.
        const std::string reason = "HTTP " + std::to_string(status) +
                                   (status < 400 ? " (redirects are not followed)" : std::string());
        failures_.failed(server + "\nhttp " + std::to_string(status),
                         "Alarm webhook failed: " + reason + where);
    } else {
        failures_.worked("Alarm webhook works again");
    }
}

}  // namespace kord
