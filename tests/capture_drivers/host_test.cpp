// The host against the signal driver (a real shared object loaded
// through a fixture driver folder): opening, buffer-size and rate rules,
// DriverIndex, conversion of every sample type, periods without a handler,
// the driver's notices and resets, and the host's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture_drivers/asiohost.h"
#include "capture_drivers/drivers/signal/signaldriver.h"
#include "testsupport.h"

using namespace kord;
using namespace std::chrono_literals;
using kord::test::TempDir;
using kord::test::writeText;

namespace {

// A driver folder whose files all load the build's signal driver, each with
// its own configuration text.
class SignalDriverFolder {
public:
    // The counter prefix ("000-", "001-", ...) makes file-name order equal call order, so the list
    // index of each driver equals the order of its add call. The key also becomes the name line,
    // and the config text is appended after the library line.
    void add(const std::string& key, const std::string& config) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%03d-", count_++);
        writeText(dir_ / (prefix + key + ".driver"), "name = " + key + "\nlibrary = " + KORD_TEST_DRIVER_DIR +
                                                         "/libkord_asio_signal.so\n" + config);
    }
    // Scans only this folder; the library path is absolute, so no fall-back is needed.
    DriverFolders folders() const { return DriverFolders::withFolders({dir_.path()}); }

private:
    TempDir dir_;
    int count_ = 0;
};

// Polls every millisecond until cond holds. It returns false once the timeout (10 s by default)
// has passed, so ASSERT_TRUE fails instead of the test hanging.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 10s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

signal::SignalStats stats(TAsioHost& host) {
    // Starts zeroed; the return value of Control is not checked here.
    signal::SignalStats s{};
    host.Control(signal::kSignalGetStats, &s);
    return s;
}

void postToHost(TAsioHost& host, int32_t notice) {
    // Asserts that a driver is open, then has the signal driver raise the notice towards the host
    // as a real card would. Control must return 0 for the notice to count as posted.
    ASSERT_TRUE(host.DriverOpen());
    ASSERT_EQ(host.Control(signal::kSignalPostNotice, &notice), 0);
}

// Collects the 16-bit values of input `ch` (round(x * 32767)) period by period.
struct Collector {
    // m guards values and thread. periods is atomic so that waitFor can read it from the test
    // thread without locking.
    std::mutex m;
    std::vector<int> values;
    std::atomic<int> periods{0};
    std::thread::id thread;
    void add(const float* in, int n) {
        std::lock_guard g(m);
        // lrint rounds to the nearest value with ties to even. For example -1.0 gives -32767, and
        // 0.5 gives 16383.5, which rounds to 16384.
        for (int i = 0; i < n; ++i) values.push_back(static_cast<int>(std::lrint(in[i] * 32767.0)));
        // Keeps the thread of the most recent call only.
        thread = std::this_thread::get_id();
        ++periods;
    }
};

// The ramp source counts k = -32767 .. 32767 and wraps: consecutive values
// differ by one except at the wrap. Returns the number of breaks.
int rampBreaks(const std::vector<int>& v) {
    int breaks = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        // Example: 32766, 32767, -32767, -32766 counts no break. A lost period would show as a
        // jump, e.g. 100 followed by 165, and count one.
        int expect = v[i - 1] == 32767 ? -32767 : v[i - 1] + 1;
        if (v[i] != expect) ++breaks;
    }
    return breaks;
}

}  // namespace

TEST(AsioHost, CreatedClosedWithItsOwnDriverList) {
    SignalDriverFolder drivers;
    drivers.add("A", "");
    drivers.add("B", "");
    TAsioHost host(drivers.folders());
    // A new host has no driver: index -1, nothing open or active. The driver count comes from the
    // host's own folders, and the rate starts at 44100.
    EXPECT_EQ(host.DriverIndex(), -1);
    EXPECT_FALSE(host.Active());
    EXPECT_FALSE(host.DriverOpen());
    EXPECT_EQ(host.GetNumDrivers(), 2);
    EXPECT_EQ(host.SampleRate(), 44100.0);
    // SetActive is ignored while no driver is open.
    host.SetActive(true);  // without a driver: stays inactive
    EXPECT_FALSE(host.Active());
}

TEST(AsioHost, OpensTheDriverAndDeliversConvertedPeriodsOnTheDriversThread) {
    SignalDriverFolder drivers;
    drivers.add("Card",
                "inputs = 4\noutputs = 2\nbuffersize = 256\nsampletype = Int24LSB\ninput.1 = ramp\n"
                "input.2 = sine:1000:0.5\ninput.3 = silence\ninput.2.name = Tone\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    EXPECT_EQ(host.DriverIndex(), 0);
    EXPECT_EQ(host.DriverName(), "KORD Signal");  // the driver's own name replaces the list's
    EXPECT_EQ(host.InputChannelCount(), 4);
    EXPECT_EQ(host.BufferSize(), 256);
    EXPECT_EQ(host.SampleRate(), 48000.0);
    // The input latency reported here equals the buffer size of 256 frames.
    EXPECT_EQ(host.InputLatency(), 256);
    EXPECT_TRUE(host.DriverOpen());
    EXPECT_FALSE(host.Active());
    EXPECT_STREQ(host.GetInputChannelInfo(1).name, "Tone");
    EXPECT_STREQ(host.GetInputChannelInfo(0).name, "Input 1");
    EXPECT_EQ(host.GetInputChannelInfo(3).type, ASIOSTInt24LSB);
    EXPECT_EQ(host.GetInputChannelInfo(3).channel, 3);
    try {
        // 4 equals the channel count, so it is the first index out of range; the message includes
        // it.
        host.GetInputChannelInfo(4);
        FAIL();
    } catch (const EAsioError& e) {
        EXPECT_STREQ(e.what(), "Index out of bounds 4");
    }
    EXPECT_THROW(host.GetInputChannelInfo(-1), EAsioError);

    Collector ramp;
    std::atomic<double> tonePeak{0}, silencePeak{0};
    // in holds one float array per input, each BufferSize() frames long. The handler runs on the
    // driver's thread, so the peaks are atomics.
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) {
        ramp.add(in[0], h.BufferSize());
        for (int i = 0; i < h.BufferSize(); ++i) {
            tonePeak = std::max<double>(tonePeak, std::fabs(in[1][i]));
            silencePeak = std::max<double>(silencePeak, std::fabs(in[2][i]));
        }
    });
    host.SetActive(true);
    EXPECT_TRUE(host.Active());
    ASSERT_TRUE(waitFor([&] { return ramp.periods >= 40; }));
    host.SetActive(false);
    // Waits until no handler is running, so the collected values are complete before they are
    // locked and read.
    ASSERT_TRUE(host.WaitIdle());
    std::lock_guard g(ramp.m);
    EXPECT_NE(ramp.thread, std::this_thread::get_id());  // the driver's own thread
    // Values arrive one whole period of 256 frames at a time.
    EXPECT_EQ(ramp.values.size() % 256, 0u);
    EXPECT_EQ(ramp.values[0], -32767);      // first frame of the card
    EXPECT_EQ(rampBreaks(ramp.values), 0);  // no period lost or repeated
    EXPECT_NEAR(tonePeak.load(), 0.5, 0.01);
    EXPECT_EQ(silencePeak.load(), 0.0);
}

TEST(AsioHost, EverySampleTypeArrivesAsTheSameFloats) {
    SignalDriverFolder drivers;
    // One driver file per sample type, added in kAsioSampleTypes order, so driver i uses type i.
    for (int32_t type : kAsioSampleTypes)
        drivers.add(sampleTypeName(type), "inputs = 2\noutputs = 1\nbuffersize = 64\nsampletype = " +
                                              sampleTypeName(type) + "\ninput.1 = ramp\ninput.2 = silence\n");
    TAsioHost host(drivers.folders());
    for (int i = 0; i < static_cast<int>(kAsioSampleTypes.size()); ++i) {
        SCOPED_TRACE(sampleTypeName(kAsioSampleTypes[static_cast<size_t>(i)]));
        // Each pass opens a different driver and replaces the handler. Both captured objects are
        // local to the pass, and WaitIdle ends every run before they go out of scope.
        host.SetDriverIndex(i);
        EXPECT_EQ(host.GetInputChannelInfo(0).type, kAsioSampleTypes[static_cast<size_t>(i)]);
        Collector c;
        std::atomic<bool> silent{true};
        host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) {
            c.add(in[0], h.BufferSize());
            for (int k = 0; k < h.BufferSize(); ++k)
                if (in[1][k] != 0.0f) silent = false;
        });
        host.SetActive(true);
        ASSERT_TRUE(waitFor([&] { return c.periods >= 8; }));
        host.SetActive(false);
        ASSERT_TRUE(host.WaitIdle());
        std::lock_guard g(c.m);
        // Every type must give the same first ramp value and an unbroken ramp after rounding, and
        // the silent input must be exactly 0.0.
        EXPECT_EQ(c.values[0], -32767);
        EXPECT_EQ(rampBreaks(c.values), 0);
        EXPECT_TRUE(silent.load());
    }
}

TEST(AsioHost, BufferSizeRules) {
    SignalDriverFolder drivers;
    drivers.add("Fixed", "buffermin = 128\nbuffermax = 128\nbuffersize = 512\n");  // min = max wins
    // Preferred 256 lies within 64..2048 and is used; granularity -1 does not prevent the open.
    drivers.add("Range", "buffermin = 64\nbuffermax = 2048\nbuffersize = 256\ngranularity = -1\n");
    drivers.add("Invalid", "buffermin = 64\nbuffermax = 2048\nbuffersize = 0\n");  // preferred below 1
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    EXPECT_EQ(host.BufferSize(), 128);
    host.SetDriverIndex(1);
    EXPECT_EQ(host.BufferSize(), 256);
    try {
        // A preferred size of 0 makes the open throw with this exact message. The host is then
        // left with no driver: index -1, buffer size 0, no inputs, nothing open.
        host.SetDriverIndex(2);
        FAIL() << "no error";
    } catch (const EAsioError& e) {
        EXPECT_STREQ(e.what(), "Prefered buffer size invalid!");
    }
    EXPECT_EQ(host.DriverIndex(), -1);
    EXPECT_EQ(host.BufferSize(), 0);
    EXPECT_EQ(host.InputChannelCount(), 0);
    EXPECT_FALSE(host.DriverOpen());
}

TEST(AsioHost, SampleRateRules) {
    SignalDriverFolder drivers;
    drivers.add("Card", "rate = 48000\nrates = 8000,22050,44100,48000,96000\n");
    TAsioHost host(drivers.folders());
    // Without a driver the value is only stored. Opening a driver replaces it with the driver's
    // own rate.
    host.SetSampleRate(22050);  // no driver: stored
    EXPECT_EQ(host.SampleRate(), 22050.0);
    host.SetDriverIndex(0);
    EXPECT_EQ(host.SampleRate(), 48000.0);  // read from the driver
    // 0 and 2000000 are both replaced by 44100, which is in this driver's list. -8000 is taken as
    // 8000.
    host.SetSampleRate(0);
    EXPECT_EQ(host.SampleRate(), 44100.0);
    host.SetSampleRate(96000);
    EXPECT_EQ(host.SampleRate(), 96000.0);
    host.SetSampleRate(2000000);
    EXPECT_EQ(host.SampleRate(), 44100.0);
    host.SetSampleRate(-8000);  // absolute value
    EXPECT_EQ(host.SampleRate(), 8000.0);
    // 12345 is not among the driver's rates, so the driver refuses it and the rate stays at 8000.
    host.SetSampleRate(12345);  // refused by the driver: unchanged
    EXPECT_EQ(host.SampleRate(), 8000.0);
    host.SetSampleRate(1048575);  // the largest rate taken as given; refused here
    EXPECT_EQ(host.SampleRate(), 8000.0);
}

TEST(AsioHost, DriverIndexRules) {
    SignalDriverFolder drivers;
    drivers.add("One", "inputs = 1\n");
    drivers.add("Two", "inputs = 2\n");
    drivers.add("Three", "inputs = 3\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(1);
    EXPECT_EQ(host.InputChannelCount(), 2);
    host.SetActive(true);
    // Reads the driver's own period count through Control until it has run two periods.
    ASSERT_TRUE(waitFor([&] { return stats(host).periods >= 2; }));
    // The same value does nothing: the same driver instance runs on.
    host.SetDriverIndex(1);
    EXPECT_GE(stats(host).periods, 2);
    // starts stays 1, so setting the same index neither closed nor restarted the running driver.
    EXPECT_EQ(stats(host).starts, 1);
    EXPECT_TRUE(host.Active());
    // Out of range with three drivers: the driver is closed and the index is -1.
    host.SetDriverIndex(5);
    EXPECT_EQ(host.DriverIndex(), -1);
    EXPECT_FALSE(host.DriverOpen());
    EXPECT_FALSE(host.Active());
    EXPECT_EQ(host.DriverName(), "");
    EXPECT_EQ(host.InputChannelCount(), 0);
    EXPECT_EQ(host.BufferSize(), 0);
    EXPECT_EQ(host.InputLatency(), 0);
    host.SetDriverIndex(2);
    EXPECT_EQ(host.InputChannelCount(), 3);
    host.SetDriverIndex(-7);
    EXPECT_EQ(host.DriverIndex(), -1);
    // Active is restored across a change of driver.
    host.SetDriverIndex(0);
    host.SetActive(true);
    // The host was active on driver 0, so after the switch driver 2 is opened and started too.
    host.SetDriverIndex(2);
    EXPECT_TRUE(host.Active());
    EXPECT_EQ(host.InputChannelCount(), 3);
}

TEST(AsioHost, AFailingDriverRaisesAsioDriverFailed) {
    SignalDriverFolder drivers;
    drivers.add("Good", "");
    // The fail key makes the signal driver refuse to open with this text.
    drivers.add("Broken", "fail = The card is unplugged\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    try {
        // The host throws a generic message and keeps the driver's own text in LastDriverError.
        // The previously open driver 0 is closed as well, leaving index -1.
        host.SetDriverIndex(1);
        FAIL() << "no error";
    } catch (const EAsioError& e) {
        EXPECT_STREQ(e.what(), "Asio driver failed!");
    }
    EXPECT_EQ(host.LastDriverError(), "The card is unplugged");
    EXPECT_EQ(host.DriverIndex(), -1);
    EXPECT_FALSE(host.DriverOpen());
    host.SetDriverIndex(0);  // the good one still opens
    EXPECT_TRUE(host.DriverOpen());
}

TEST(AsioHost, WithoutAHandlerEveryPeriodIsStillTaken) {
    SignalDriverFolder drivers;
    drivers.add("Card", "inputs = 2\nbuffersize = 64\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    host.SetActive(true);
    // No handler was set, yet HandledPeriods counts every period. After stopping it must equal the
    // driver's own count, so no period was dropped.
    ASSERT_TRUE(waitFor([&] { return host.HandledPeriods() >= 10; }));
    host.SetActive(false);
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(static_cast<uint64_t>(stats(host).periods), host.HandledPeriods());
}

TEST(AsioHost, NoPeriodIsDeliveredAfterDeactivation) {
    SignalDriverFolder drivers;
    drivers.add("Card", "inputs = 1\nbuffersize = 64\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    std::atomic<int> periods{0};
    host.SetOnBufferSwitch32([&](TAsioHost&, const float* const*) { ++periods; });
    host.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return periods >= 3; }));
    host.SetActive(false);
    ASSERT_TRUE(host.WaitIdle());
    int seen = periods;
    // At 48000 Hz a 64-frame period lasts about 1.33 ms, so 30 ms spans about 22 periods; none of
    // them may reach the handler.
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(periods.load(), seen);
}

TEST(AsioHost, EveryPeriodTheDriverMakesReachesTheHandler) {
    // Started and stopped again and again: every period the driver made, up to
    // its stop, was handed to the handler.
    SignalDriverFolder drivers;
    drivers.add("Card", "inputs = 1\noutputs = 0\nbuffersize = 64\ninput.1 = ramp\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    Collector ramp;
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) { ramp.add(in[0], h.BufferSize()); });
    for (int run = 0; run < 5; ++run) {
        const int before = ramp.periods;
        host.SetActive(true);
        // Waits for 20, 21, ... 24 more periods in runs 0 to 4.
        ASSERT_TRUE(waitFor([&] { return ramp.periods >= before + 20 + run; }));
        host.SetActive(false);
        ASSERT_TRUE(host.WaitIdle());
    }
    // The driver instance stays the same across the five runs, so its total period count must
    // equal the handler's total. The collected values must be exactly 64 per period.
    EXPECT_EQ(ramp.periods.load(), stats(host).periods);
    std::lock_guard g(ramp.m);
    EXPECT_EQ(ramp.values.size(), static_cast<size_t>(ramp.periods.load()) * 64);
}

TEST(AsioHost, ResetRequestReopensTheDriverAndKeepsItActive) {
    SignalDriverFolder drivers;
    drivers.add("Card", "inputs = 2\nbuffersize = 128\ninput.1 = ramp\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    std::atomic<int> resets{0};
    std::thread::id resetThread;
    // Called when the host has handled a reset. The thread id is checked below to show it is not
    // the test thread.
    host.OnReset = [&](TAsioHost&) {
        resetThread = std::this_thread::get_id();
        ++resets;
    };
    Collector c;
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) { c.add(in[0], h.BufferSize()); });
    host.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return c.periods >= 5; }));
    // The reset notice makes the host reopen the driver. It stays active on index 0, and the new
    // instance's starts counter is 1 again.
    postToHost(host, KORD_NOTICE_RESET);
    ASSERT_TRUE(waitFor([&] { return resets >= 1; }));
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(resets.load(), 1);
    EXPECT_NE(resetThread, std::this_thread::get_id());
    EXPECT_TRUE(host.Active());
    EXPECT_EQ(host.DriverIndex(), 0);
    // The reopened driver is a new instance: its counters start again, and it runs.
    auto s = stats(host);
    EXPECT_EQ(s.starts, 1);
    int before = c.periods;
    ASSERT_TRUE(waitFor([&] { return c.periods >= before + 5; }));
    // A buffer-size change is handled the same way.
    postToHost(host, KORD_NOTICE_BUFFER_SIZE);
    ASSERT_TRUE(waitFor([&] { return resets >= 2; }));
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_TRUE(host.Active());
    host.SetActive(false);
}

TEST(AsioHost, LatencyAndRateNotificationsReachTheHostThread) {
    SignalDriverFolder drivers;
    drivers.add("Card", "inputs = 1\nbuffersize = 64\nrates = 44100,48000\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    std::atomic<int> latency{0}, rate{0};
    std::atomic<double> rateSeen{0};
    std::thread::id latencyThread, rateThread;
    host.OnLatencyChanged = [&](TAsioHost&) {
        latencyThread = std::this_thread::get_id();
        ++latency;
    };
    host.OnSampleRateChanged = [&](TAsioHost& h) {
        rateThread = std::this_thread::get_id();
        rateSeen = h.SampleRate();
        ++rate;
    };
    host.SetActive(true);
    // Two latency notices must give two OnLatencyChanged calls.
    postToHost(host, KORD_NOTICE_LATENCY);
    postToHost(host, KORD_NOTICE_LATENCY);
    ASSERT_TRUE(waitFor([&] { return latency >= 2; }));
    double newRate = 44100;
    // The signal driver reports a change to 44100, which is one of its configured rates. The
    // handler must already see the new rate through SampleRate().
    ASSERT_EQ(host.Control(signal::kSignalSimulateRateChange, &newRate), 0);
    ASSERT_TRUE(waitFor([&] { return rate >= 1; }));
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(rateSeen.load(), 44100.0);
    EXPECT_EQ(host.SampleRate(), 44100.0);
    EXPECT_NE(latencyThread, std::this_thread::get_id());
    EXPECT_NE(rateThread, std::this_thread::get_id());
    EXPECT_TRUE(host.Active());
}

TEST(AsioHost, AStalledHandlerDelaysTheDriverButLosesNoPeriod) {
    // The handler runs on the driver's thread: stalling it for about ten
    // periods (64 frames = 1.3 ms each) makes the driver late, not lossy.
    SignalDriverFolder drivers;
    drivers.add("Card", "inputs = 1\nbuffersize = 64\ninput.1 = ramp\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    Collector c;
    std::atomic<bool> stalled{false};
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) {
        c.add(in[0], h.BufferSize());
        // exchange returns false only on its first call, so only the first period sleeps.
        if (!stalled.exchange(true)) std::this_thread::sleep_for(13ms);
    });
    host.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return c.periods >= 40; }));
    host.SetActive(false);
    std::lock_guard g(c.m);
    // Every ramp value arrived in order, so the late driver dropped nothing.
    EXPECT_EQ(rampBreaks(c.values), 0);
}

TEST(AsioHost, SeveralHostsRunAtOnce) {
    SignalDriverFolder drivers;
    drivers.add("A", "inputs = 1\nbuffersize = 64\n");
    drivers.add("B", "inputs = 3\nbuffersize = 128\n");
    // Two hosts built from the same folders, each opening a different driver.
    TAsioHost a(drivers.folders()), b(drivers.folders());
    a.SetDriverIndex(0);
    b.SetDriverIndex(1);
    std::atomic<int> pa{0}, pb{0};
    std::atomic<bool> wrong{false};
    // Each handler checks that it is called with its own host: a buffer size of 64 for a and 128
    // for b.
    a.SetOnBufferSwitch32([&](TAsioHost& h, const float* const*) {
        if (h.BufferSize() != 64) wrong = true;
        ++pa;
    });
    b.SetOnBufferSwitch32([&](TAsioHost& h, const float* const*) {
        if (h.BufferSize() != 128) wrong = true;
        ++pb;
    });
    a.SetActive(true);
    b.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return pa >= 10 && pb >= 5; }));
    EXPECT_FALSE(wrong.load());
}

namespace {

// A mono 16-bit PCM WAV file of the given samples.
void writeWav16(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
    std::string b;
    // Both helpers append little-endian bytes, lowest first.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
    };
    auto u16 = [&](uint16_t v) {
        b += static_cast<char>(v);
        b += static_cast<char>(v >> 8);
    };
    // For 1000 samples, data is 2000 bytes and the RIFF size is 36 + 2000 = 2036. The 36 counts
    // "WAVE", the fmt chunk header and its 16 bytes, and the data chunk header.
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    b += "RIFF";
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);
    // PCM format 1 and one channel. The byte rate is rate * 2 and the block align is 2, as one
    // frame is a single 16-bit sample.
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    b += "data";
    u32(data);
    for (int16_t s : samples) u16(static_cast<uint16_t>(s));
    writeText(path, b);
}

}  // namespace

TEST(SignalDriver, TheDefaultIsAUsableCardOfTones) {
    SignalDriverFolder drivers;
    drivers.add("Default", "");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    // A driver file with no settings gives 8 inputs at 48000 Hz, 512 frames per period, and a peak
    // of 0.5 on every input.
    ASSERT_EQ(host.InputChannelCount(), 8);
    EXPECT_EQ(host.SampleRate(), 48000.0);
    EXPECT_EQ(host.BufferSize(), 512);
    // Sized at construction, because atomics cannot be moved or copied into a growing vector.
    std::vector<std::atomic<float>> peaks(8);
    std::atomic<int> periods{0};
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) {
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < h.BufferSize(); ++i)
                peaks[c] = std::max<float>(peaks[c], std::fabs(in[c][i]));
        ++periods;
    });
    host.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return periods >= 4; }));
    host.SetActive(false);
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(peaks[c].load(), 0.5f, 0.01f) << "input " << c + 1;
}

TEST(SignalDriver, InputsPlayWavFilesLooped) {
    TempDir wavs;
    std::vector<int16_t> a(1000), b(300);
    // a runs from -5000 upwards in steps of 10 (1000 samples); b runs from 0 downwards in steps of
    // 7 (300 samples).
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<int16_t>(10 * static_cast<int>(i) - 5000);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<int16_t>(-7 * static_cast<int>(i));
    std::filesystem::create_directories(wavs / "folder");
    writeWav16(wavs / "folder/1-a.wav", a, 48000);
    writeWav16(wavs / "folder/2-b.wav", b, 48000);
    writeWav16(wavs / "single.wav", b, 48000);
    SignalDriverFolder drivers;
    // The wavfolder files go to inputs 1 and 2 in file-name order (1-a.wav, then 2-b.wav); input 3
    // names its file directly. With Int16LSB the Collector's rounding returns each sample exactly.
    drivers.add("Wav", "inputs = 3\nbuffersize = 128\nsampletype = Int16LSB\nwavfolder = " + wavs / "folder" +
                           "\ninput.3 = wav:" + wavs / "single.wav" + "\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    Collector c1, c2, c3;
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) {
        c1.add(in[0], h.BufferSize());
        c2.add(in[1], h.BufferSize());
        c3.add(in[2], h.BufferSize());
    });
    host.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return c1.periods >= 20; }));  // 2560 frames: both files loop
    host.SetActive(false);
    host.WaitIdle();
    std::lock_guard g1(c1.m), g2(c2.m), g3(c3.m);
    ASSERT_GE(c1.values.size(), 2560u);
    for (size_t i = 0; i < c1.values.size(); ++i) {
        // The i % size indexing checks that both files restart from their first sample after their
        // last.
        ASSERT_EQ(c1.values[i], a[i % a.size()]) << i;
        ASSERT_EQ(c2.values[i], b[i % b.size()]) << i;
        ASSERT_EQ(c3.values[i], b[i % b.size()]) << i;
    }
}

TEST(SignalDriver, AConfigFileNamedByTheDriverFileOverridesIt) {
    TempDir cfg;
    writeText(cfg / "card.conf", "inputs = 5\nsampletype = Float64MSB\nbuffersize = 96\n");
    SignalDriverFolder drivers;
    // The file named by config overrides the driver file's own keys: 5 inputs instead of 2, plus a
    // type and buffer size of its own.
    drivers.add("Configured", "inputs = 2\nconfig = " + cfg / "card.conf" + "\n");
    drivers.add("BadType", "sampletype = Int12LSB\n");
    TAsioHost host(drivers.folders());
    host.SetDriverIndex(0);
    EXPECT_EQ(host.InputChannelCount(), 5);
    EXPECT_EQ(host.BufferSize(), 96);
    EXPECT_EQ(host.GetInputChannelInfo(0).type, ASIOSTFloat64MSB);
    // Int12LSB is no known sample type, so the open fails, and the driver's error text names the
    // bad value.
    EXPECT_THROW(host.SetDriverIndex(1), EAsioError);
    EXPECT_NE(host.LastDriverError().find("Int12LSB"), std::string::npos);
}
