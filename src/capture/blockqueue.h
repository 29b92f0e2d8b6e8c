#pragma once
// The queue of filled blocks between the host thread and the storage thread:
// moodycamel's single-producer, single-consumer queue. It orders its accesses
// with fences, which ThreadSanitizer does not follow; the library annotates
// them for the sanitizer, but looks for it only the way clang announces it, so
// under GCC's ThreadSanitizer the same annotations are switched on here.
#if defined(__SANITIZE_THREAD__) && !defined(AE_TSAN_ANNOTATE_RELEASE)
namespace moodycamel {
inline int ae_tsan_global;
}
extern "C" void AnnotateHappensBefore(const char*, int, void*);
extern "C" void AnnotateHappensAfter(const char*, int, void*);
#define AE_TSAN_ANNOTATE_RELEASE() \
    AnnotateHappensBefore(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#define AE_TSAN_ANNOTATE_ACQUIRE() \
    AnnotateHappensAfter(__FILE__, __LINE__, (void*)(&::moodycamel::ae_tsan_global))
#endif
#include <readerwriterqueue/readerwriterqueue.h>
