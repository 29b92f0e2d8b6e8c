/*
 * Runs the user's alarm command for each delivered alarm on a worker thread. deliver copies the
 * command set now and queues it with the event, work takes the deliveries in order, and runOne
 * starts the program with the alarm's environment variables and reports the outcome through
 * failures_. The destructor stops the queue first, which also ends a running command's wait, and
 * then joins the worker.
 */
#include "alarms/alarmcommand.h"

#include <string.h>

#include <cstring>

#include "alarms/commandrun.h"
#include "core/eventlog.h"
#include "platform/commandwords.h"
#include "platform/threads.h"

namespace kord {

namespace {

// "30", or "0.5" for a limit that is not whole seconds.
std::string secondsText(std::chrono::milliseconds d) {
    const long long ms = d.count();
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000 == 0) return s;
    // The fraction is padded to three digits and its trailing zeros are trimmed: 1500 ms gives
    // "1.5" and 250 ms gives "0.25".
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    while (frac.back() == '0') frac.pop_back();
    return s + "." + frac;
}

std::string signalText(int sig) {
    // sigabbrev_np gives the name without "SIG", so signal 9 reads "9 (SIGKILL)". For a number it
    // does not know it returns null, and only the number is shown.
    const char* abbrev = sigabbrev_np(sig);
    return std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ")" : std::string());
}

}  // namespace

AlarmCommand::AlarmCommand(std::chrono::milliseconds limit, size_t capacity)
    : limit_(limit), capacity_(capacity), queue_(capacity), worker_([this] { work(); }) {}

AlarmCommand::~AlarmCommand() {
    queue_.stop();
    worker_.join();
}

void AlarmCommand::setCommand(std::string command) {
    std::lock_guard g(m_);
    command_ = std::move(command);
}

std::string AlarmCommand::command() {
    std::lock_guard g(m_);
    return command_;
}

void AlarmCommand::deliver(const AlarmEvent& e) {
    std::string cmd = command();
    if (cmd.empty()) return;
    // push returns true only for the first drop since the queue was last empty, so a lasting
    // backlog is logged once.
    if (queue_.push({e, std::move(cmd)}))
        logevent("Alarm command falls behind: " + std::to_string(capacity_) +
                 " alarms wait, the oldest waiting is dropped");
}

void AlarmCommand::work() {
    setCurrentThreadName("kord-alarmcmd");
    while (std::optional<AlarmDelivery> d = queue_.take()) runOne(d->event, d->to);
}

void AlarmCommand::runOne(const AlarmEvent& e, const std::string& cmd) {
    const std::vector<std::string> argv = commandWords(cmd);
    // A command of only blanks has no words and is skipped without a log entry.
    if (argv.empty()) return;
    const std::vector<std::string> env = {
        std::string("KORD_ALARM_KIND=") + alarmKindName(e.kind),
        std::string("KORD_ALARM_STATE=") + (e.raised ? "raised" : "cleared"),
        "KORD_ALARM_SUBJECT=" + e.subject,
        "KORD_ALARM_TEXT=" + e.text,
    };
    const CommandOutcome out = runCommand(
        argv, env, limit_, [this](std::chrono::milliseconds d) { return queue_.sleepUnlessStopped(d); });
    switch (out.kind) {
        case CommandOutcome::NotStarted:
            // The first argument names the cause (the command plus what went wrong), so repeats of
            // the same cause are logged once.
            failures_.failed(cmd + "\nstart " + std::to_string(out.error),
                             "Alarm command could not start: " + cmd + ": " + std::strerror(out.error));
            break;
        case CommandOutcome::Exited:
            if (out.code == 0)
                failures_.worked("Alarm command works again: " + cmd);
            else
                failures_.failed(cmd + "\nexit " + std::to_string(out.code),
                                 "Alarm command failed (exit " + std::to_string(out.code) + "): " + cmd);
            break;
        case CommandOutcome::Signalled:
            failures_.failed(cmd + "\nsignal " + std::to_string(out.code),
                             "Alarm command killed by signal " + signalText(out.code) + ": " + cmd);
            break;
        case CommandOutcome::TimedOut:
            failures_.failed(cmd + "\ntimeout",
                             "Alarm command killed after " + secondsText(limit_) + " s: " + cmd);
            break;
        case CommandOutcome::Stopped:
            break;  // the recorder stops
    }
}

}  // namespace kord
