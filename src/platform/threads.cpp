/*
 * Applies priorities and names to the calling thread only, using its kernel thread id so that the
 * nice value is set per thread.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace kord {

void setCurrentThreadPriority(ThreadPriority p) {
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (p == ThreadPriority::TimeCritical || p == ThreadPriority::Highest) {
        sched_param sp{};
        sp.sched_priority = p == ThreadPriority::TimeCritical ? 70 : 60;
        // Only the two highest steps try SCHED_FIFO, at 70 and 60; when that is refused, they fall
        // through to nice values of -15 and -10.
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return;
    }
    int nice = 0;
    switch (p) {
        case ThreadPriority::Idle:
            nice = 19;
            break;
        case ThreadPriority::Lowest:
            nice = 15;
            break;
        case ThreadPriority::BelowNormal:
            nice = 5;
            break;
        case ThreadPriority::Normal:
            nice = 0;
            break;
        case ThreadPriority::AboveNormal:
            nice = -5;
            break;
        case ThreadPriority::Highest:
            nice = -10;
            break;
        case ThreadPriority::TimeCritical:
            nice = -15;
            break;
    }
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

void setCurrentThreadName(const char* name) {
    char buf[16];
    // The kernel keeps at most 16 bytes including the terminator, and strncpy leaves a long name
    // unterminated, so the last byte is zeroed by hand.
    std::strncpy(buf, name, sizeof buf - 1);
    buf[15] = 0;
    pthread_setname_np(pthread_self(), buf);
}

}  // namespace kord
