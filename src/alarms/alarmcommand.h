#pragma once
// The alarm command: a program of the user's choosing run on every alarm
// raised or cleared (to send a mail, page someone, switch a lamp). It is
// started without a shell: the setting is split into words (double quotes
// keep a word together, see platform/commandwords.h), the first naming the
// program, searched in PATH. Its environment is the recorder's plus
//   KORD_ALARM_KIND     silence, clipping, not-writing, card-unavailable,
//                       disk-space or conversion-failed
//   KORD_ALARM_STATE    raised or cleared
//   KORD_ALARM_SUBJECT  the channel, card or folder it is about
//   KORD_ALARM_TEXT     what is wrong ("" when cleared)
// Its standard input is /dev/null and its output is discarded.
//
// deliver() only queues the alarm: a worker thread of this object runs the
// commands, one at a time, in the order the alarms came, and kills a command
// (with whatever it started) that runs longer than the limit. So a command
// that hangs delays other alarms' commands, never the caller, capture or
// storage. At most 100 alarms wait; beyond that the oldest waiting one is
// dropped, and that is logged once.
//
// A command that cannot start, fails, is killed by a signal or at the limit
// is logged once for each new cause (not for every alarm), and "Alarm command
// works again: <command>" once it succeeds after that.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "alarms/alarmevent.h"
#include "alarms/alarmqueue.h"
#include "alarms/failurelog.h"

namespace kord {

class AlarmCommand {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{30000};
    static constexpr size_t kQueueCapacity = 100;

    // Starts the worker. `limit`: how long one command may run.
    explicit AlarmCommand(std::chrono::milliseconds limit = kDefaultLimit, size_t capacity = kQueueCapacity);
    // Stops the worker without waiting for a running command: it is killed.
    // Alarms still waiting are not run.
    ~AlarmCommand();
    AlarmCommand(const AlarmCommand&) = delete;
    AlarmCommand& operator=(const AlarmCommand&) = delete;

    // Any thread. "" turns the command off for alarms from now on; each alarm
    // runs the command that was set when it was delivered.
    void setCommand(std::string command);
    // Any thread but a real-time one: queues the alarm and returns at once.
    void deliver(const AlarmEvent& e);

private:
    void work();
    void runOne(const AlarmEvent& e, const std::string& cmd);
    std::string command();

    const std::chrono::milliseconds limit_;
    const size_t capacity_;
    std::mutex m_;
    std::string command_;
    AlarmQueue queue_;
    FailureLog failures_;  // worker only
    std::thread worker_;
};

}  // namespace kord
