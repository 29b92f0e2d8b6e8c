#pragma once
// Thread priorities: seven priority steps mapped onto per-thread nice
// values, and real-time scheduling where the system permits it.
namespace kord {

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// Applies to the calling thread. Failing silently is intended: an unprivileged
// process keeps its normal priority and still works.
void setCurrentThreadPriority(ThreadPriority p);
// Names the calling thread for debuggers and top (at most 15 characters kept).
void setCurrentThreadName(const char* name);

}  // namespace kord
