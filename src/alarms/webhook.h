#pragma once
// The alarm webhook: every alarm raised or cleared is POSTed as JSON to a URL
// of the user's choosing (a chat room, a monitoring system):
//   {"kind": "silence", "state": "raised", "subject": "Studio 1",
//    "text": "...", "time": 1765670400}
// with "seconds" (how long it was raised) added when cleared; "time" is Unix
// seconds; Content-Type is application/json.
//
// Only http and https URLs are used, a redirect is not followed (the alarm
// counts as not delivered), and https servers must show a certificate the
// system trusts for their name. A user and password in the URL are sent as
// HTTP basic authentication and never logged: log lines name the server by
// scheme, host and port alone (webhook paths often hold a secret token too).
//
// deliver() only queues the alarm: a worker thread of this object sends them
// one at a time, in order, each given 5 s to connect and 10 s in all. At most
// 100 alarms wait; beyond that the oldest waiting one is dropped, and that is
// logged once. A refusal, a timeout or an HTTP error status is logged as
// "Alarm webhook failed: <reason>" once for each new cause, and "Alarm
// webhook works again" once a POST succeeds after that.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "alarms/alarmevent.h"
#include "alarms/alarmqueue.h"
#include "alarms/failurelog.h"

namespace kord {

// The JSON body for one alarm.
std::string alarmJson(const AlarmEvent& e);
// How a log line names the server of `url`: "https://host:port" (the port
// only when the URL gives one); "" when the URL cannot be read.
std::string webhookServer(const std::string& url);

class AlarmWebhook {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kTimeout{10000};
    static constexpr size_t kQueueCapacity = 100;

    // Starts the worker. `timeout` bounds one POST from start to end.
    explicit AlarmWebhook(std::chrono::milliseconds connectTimeout = kConnectTimeout,
                          std::chrono::milliseconds timeout = kTimeout, size_t capacity = kQueueCapacity);
    // Stops the worker at once, abandoning a POST under way; alarms still
    // waiting are not sent.
    ~AlarmWebhook();
    AlarmWebhook(const AlarmWebhook&) = delete;
    AlarmWebhook& operator=(const AlarmWebhook&) = delete;

    // Any thread. "" turns the webhook off for alarms from now on; each alarm
    // goes to the URL that was set when it was delivered.
    void setUrl(std::string url);
    // Any thread but a real-time one: queues the alarm and returns at once.
    void deliver(const AlarmEvent& e);

private:
    void work();
    void post(const AlarmEvent& e, const std::string& url);
    std::string url();

    const std::chrono::milliseconds connectTimeout_, timeout_;
    const size_t capacity_;
    std::mutex m_;
    std::string url_;
    void* multi_ = nullptr;  // the transfer under way, woken by the destructor; under m_
    AlarmQueue queue_;
    FailureLog failures_;  // worker only
    std::thread worker_;
};

}  // namespace kord
