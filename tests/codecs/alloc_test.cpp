// The recording path calls the WAV writer for every captured block on a
// storage thread: once a file is started, writing PCM into it must not touch
// the heap. This program counts every heap allocation of the process (it
// replaces malloc and its kin with counting wrappers around the C library's
// own), so it is a program of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "codecs/codecs.h"
#include "testsupport.h"
#ifdef KORD_HAVE_RECORDING
#include "recording/acmwriter.h"
#endif

extern "C" {
// The wrappers forward to these C library entry points instead of calling malloc itself, which
// would re-enter the wrapper and recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
// Both are atomics because any thread of the process may allocate while counting is switched on.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Allocations made while counting is off, such as those of the test framework between counters,
// are ignored.
void count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
// Each wrapper adds one to the total per call, whatever the size, then forwards; free is not
// wrapped, so only acquisitions are counted.
void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
// Counted on every call, including a shrink or a call with a null pointer.
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}
// Unlike the others this reports failure by its return value: ENOMEM with out left unchanged, or 0
// after storing the block.
int posix_memalign(void** out, size_t align, size_t n) {
    count();
    void* p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

// Counts the allocations made while it lives.
class AllocationCounter {
public:
    // The total is reset before counting starts, so count() covers only this object's lifetime;
    // two counters alive at once would share one total, and the first destroyed would stop
    // counting for both.
    AllocationCounter() {
        allocations = 0;
        counting = true;
    }
    ~AllocationCounter() { counting = false; }
    long count() const { return allocations.load(); }
};

}  // namespace

using namespace kord;

// If operator new did not reach the wrapped malloc, the zero checks below would pass whatever the
// code did; this test fails instead, since a vector of 100 ints needs its object and its buffer.
TEST(Allocations, CounterSeesTheHeap) {
    AllocationCounter c;
    std::vector<int>* v = new std::vector<int>(100);
    delete v;
    EXPECT_GE(c.count(), 2);
}

TEST(Allocations, PcmStreamsConvertWithoutTouchingTheHeap) {
    struct Case {
        int srcRate, srcChannels, dstRate, dstChannels, dstBits;
    };
    const Case cases[] = {
        {44100, 2, 8000, 1, 16}, {48000, 1, 44100, 2, 16}, {22050, 2, 22050, 1, 8}, {8000, 1, 48000, 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcRate << "/" << c.srcChannels << " -> " << c.dstRate << "/"
                                        << c.dstChannels << "/" << c.dstBits);
        WAVEFORMATEX src = pcmformat(c.srcRate, c.srcChannels, 16);
        WAVEFORMATEX dst = pcmformat(c.dstRate, c.dstChannels, c.dstBits);
        codecs::HStream s = nullptr;
        ASSERT_EQ(codecs::streamOpen(s, codecs::bytesOf(src), codecs::bytesOf(dst), codecs::kOpenNonRealtime),
                  codecs::Result::ok);
        // A tenth of a second of source, e.g. 44100 / 10 = 4410 frames × 4 bytes = 17640 bytes.
        const uint32_t srcBytes = static_cast<uint32_t>(c.srcRate / 10) * src.nBlockAlign;
        uint32_t dstBytes = 0;
        // The output size is asked for, and both buffers are made, before any counter exists, so
        // their allocations are not counted.
        ASSERT_EQ(codecs::streamSize(s, srcBytes, dstBytes), codecs::Result::ok);
        std::vector<uint8_t> in(srcBytes, 0x11), out(dstBytes);
        long made = 0;
        {
            AllocationCounter counter;
            // Only the first of the 50 conversions starts the stream; the rest continue it, and
            // preparing and unpreparing each header are measured too.
            for (int i = 0; i < 50; ++i) {
                codecs::StreamHeader h;
                h.source = in.data();
                h.sourceLength = srcBytes;
                h.dest = out.data();
                h.destLength = dstBytes;
                codecs::streamPrepareHeader(s, h);
                codecs::streamConvert(
                    s, h, i == 0 ? codecs::kConvertStart | codecs::kConvertBlockAlign : codecs::kConvertBlockAlign);
                codecs::streamUnprepareHeader(s, h);
            }
            // Read inside the scope because the destructor stops counting; the assertion runs
            // afterwards so its own allocations do not count.
            made = counter.count();
        }
        EXPECT_EQ(made, 0);
        codecs::streamClose(s);
    }
}

#ifdef KORD_HAVE_RECORDING
TEST(Allocations, RecordingWriterWritesWithoutTouchingTheHeap) {
    struct Case {
        const char* what;
        WAVEFORMATEX src;
        int dstRate, dstChannels;
    };
    const Case cases[] = {
        {"same format", pcmformat(44100, 2, 16), 44100, 2},
        {"capture rate to recording rate", pcmformat(48000, 2, 16), 22050, 2},
    };
    test::SimulatedTime time(CalendarTime{2024, 1, 1, 0, 0, 0, 0});
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fWaveFormat dest;
        pcmformat(c.dstRate, c.dstChannels, 16, dest);
        // Construction and StartRecord may allocate freely; only Write is measured.
        TACMWriter w(c.src, dest);
        w.StartRecord(dir / "alloc.wav");
        // Capture periods of 10 ms; the clock moves on so the header is updated too.
        std::vector<uint8_t> period(c.src.nSamplesPerSec / 100 * c.src.nBlockAlign, 0x22);
        long made = 0;
        {
            AllocationCounter counter;
            // 300 periods of 10 ms give the three seconds checked below.
            for (int i = 0; i < 300; ++i) {
                w.Write(period.data(), static_cast<uint32_t>(period.size()));
                time.advanceMs(10);
            }
            made = counter.count();
        }
        EXPECT_EQ(made, 0);
        w.StopRecord();
        // A 44-byte header plus three seconds at the destination rate, e.g. 22050 Hz stereo
        // 16-bit: 44 + 3 × 88200 = 264644 bytes.
        EXPECT_EQ(std::filesystem::file_size(dir / "alloc.wav"), 44u + 3 * dest.fx.nAvgBytesPerSec)
            << "three seconds written";
    }
}
#endif
