#include "alarms/webhook.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "core/eventlog.h"
#include "platform/threads.h"

namespace kord {

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string alarmJson(const AlarmEvent& e) {
    nlohmann::json j;
    j["kind"] = alarmKindName(e.kind);
    j["state"] = e.raised ? "raised" : "cleared";
    j["subject"] = e.subject;
    j["text"] = e.text;
    if (!e.raised) j["seconds"] = e.seconds;
    j["time"] = e.time;
    // A channel or folder name that is not valid UTF-8 still gives valid JSON.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string webhookServer(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart p) -> std::string {
            char* v = nullptr;
            if (curl_url_get(u, p, &v, 0) != CURLUE_OK || !v) return {};
            std::string s = v;
            curl_free(v);
            return s;
        };
        out = part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST);
        if (std::string port = part(CURLUPART_PORT); !port.empty()) out += ":" + port;
    }
    curl_url_cleanup(u);
    return out;
}

AlarmWebhook::AlarmWebhook(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds timeout,
                           size_t capacity)
    : connectTimeout_(connectTimeout), timeout_(timeout), capacity_(capacity), queue_(capacity) {
    initCurl();
    worker_ = std::thread([this] { work(); });
}

AlarmWebhook::~AlarmWebhook() {
    queue_.stop();
    {
        std::lock_guard g(m_);
        if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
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
    std::string to = url();
    if (to.empty()) return;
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
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        failures_.failed("memory", "Alarm webhook failed: out of memory");
        return;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "KORD alarm webhook");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The reply is not read; without this libcurl would print it on the
    // recorder's standard output.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);

    {
        std::lock_guard g(m_);
        multi_ = multi;
    }
    curl_multi_add_handle(multi, easy);
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    bool stopped = false;
    for (;;) {
        if (queue_.stopped()) {
            stopped = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE) code = msg->data.result;
            break;
        }
        // The destructor wakes this wait at once.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    {
        std::lock_guard g(m_);
        multi_ = nullptr;
    }
    long status = 0;
    if (code == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    if (stopped) return;

    const std::string server = webhookServer(url);
    const std::string where = server.empty() ? std::string() : " (" + server + ")";
    if (code != CURLE_OK) {
        const std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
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
