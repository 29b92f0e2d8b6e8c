#pragma once
// Thread priorities: seven priority steps mapped onto per-thread nice
// values, and real-time scheduling where the system permits it.
namespace kord {

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// Applies to the calling thread. Failing silently is intended: an unprivileged
// process keeps its normal priority and still works.
void setCurrentThreadPriority(ThreadPriority p);
// Runs the calling thread real-time (SCHED_FIFO) at `priority` when it is at
// least 1 and the process may; otherwise in the normal class, raised a little
// where permitted. Says nothing either way; returns whether it runs real-time.
bool setCurrentThreadRealtime(int priority);
// The calling thread's real-time priority, or 0 when it runs in the normal class.
int currentThreadRealtimePriority();
// Names the calling thread for debuggers and top (at most 15 characters kept).
void setCurrentThreadName(const char* name);

}  // namespace kord
