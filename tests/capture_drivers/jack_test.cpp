// The JACK driver against a real JACK server that the test starts: dummy
// backend, synchronous mode, a private server name. A generator client of the
// test's own feeds a sine and a counting ramp into the driver's ports; what the
// host converts is checked by counting frames, never against wall time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "capture_drivers/asiohost.h"
#include "jackserver.h"
#include "testsupport.h"

using namespace kord;
using namespace std::chrono_literals;
using kord::test::JackServer;
using kord::test::TempDir;
using kord::test::writeText;

namespace {

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 15s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The test's generator: out_1 plays a sine, out_2 a counting ramp k/32767.
class Generator {
public:
    Generator(const std::string& server, double frequency, double amplitude)
        : frequency_(frequency), amplitude_(amplitude) {
        jack_status_t st;
        client_ = jack_client_open(
            "kordtone", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, server.c_str());
        if (!client_) return;
        rate_ = jack_get_sample_rate(client_);
        sine_ = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        ramp_ = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Generator::process, this);
        jack_activate(client_);
    }
    ~Generator() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    jack_client_t* client() { return client_; }
    bool connect(const std::string& from, const std::string& to) {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* g = static_cast<Generator*>(arg);
        auto* s = static_cast<float*>(jack_port_get_buffer(g->sine_, n));
        auto* r = static_cast<float*>(jack_port_get_buffer(g->ramp_, n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            int64_t f = g->frame_ + i;
            s[i] = static_cast<float>(g->amplitude_ * std::sin(2 * M_PI * g->frequency_ *
                                                               static_cast<double>(f % 48000) / g->rate_));
            r[i] = static_cast<float>(f % 65535 - 32767) / 32767.0f;
        }
        g->frame_ += n;
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t *sine_ = nullptr, *ramp_ = nullptr;
    double frequency_, amplitude_, rate_ = 48000;
    int64_t frame_ = 0;
};

std::string driverFolderWith(const TempDir& dir, const std::string& extra) {
    writeText(dir / "jack.driver", std::string("name = KORD JACK\n") + "library = " + KORD_TEST_DRIVER_DIR +
                                       "/libkord_asio_jack.so\n" + extra);
    return dir.path();
}

struct Capture {
    std::mutex m;
    std::vector<float> in1, in2;
    std::atomic<int> periods{0};
    void add(const float* a, const float* b, int n) {
        std::lock_guard g(m);
        in1.insert(in1.end(), a, a + n);
        in2.insert(in2.end(), b, b + n);
        ++periods;
    }
};

class JackDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<JackServer>();
        ASSERT_TRUE(server_->ready()) << "jackd did not start";
        setenv("JACK_DEFAULT_SERVER", server_->name().c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    void TearDown() override {
        server_.reset();
        unsetenv("JACK_DEFAULT_SERVER");
    }
    std::unique_ptr<JackServer> server_;
    TempDir dir_;
};

}  // namespace

TEST(JackDriverNoServer, InitFailsAndTheCardIsNotStarted) {
    setenv("JACK_DEFAULT_SERVER", ("kordtest-none-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    TempDir dir;
    TAsioHost host(DriverFolders::withFolders({driverFolderWith(dir, "")}));
    ASSERT_EQ(host.GetNumDrivers(), 1);
    try {
        host.SetDriverIndex(0);
        FAIL() << "no error";
    } catch (const EAsioError& e) {
        EXPECT_STREQ(e.what(), "Asio driver failed!");
    }
    EXPECT_NE(host.LastDriverError().find("No JACK server"), std::string::npos) << host.LastDriverError();
    EXPECT_EQ(host.DriverIndex(), -1);
    EXPECT_FALSE(host.Active());
    unsetenv("JACK_DEFAULT_SERVER");
}

TEST_F(JackDriverTest, InputsAreItsOwnPortsConnectedToThePhysicalCapturePorts) {
    TAsioHost host(
        DriverFolders::withFolders({driverFolderWith(dir_, "client = kordcard\nconnect = true\n")}));
    host.SetDriverIndex(0);
    EXPECT_EQ(host.DriverName(), "KORD JACK");
    EXPECT_EQ(host.InputChannelCount(), 8);  // the server's physical capture ports
    EXPECT_EQ(host.BufferSize(), 512);
    EXPECT_EQ(host.SampleRate(), 48000.0);
    for (int i = 0; i < 8; ++i) {
        TAsioChannelInfo info = host.GetInputChannelInfo(i);
        EXPECT_EQ(info.type, ASIOSTFloat32LSB);
        EXPECT_EQ(std::string(info.name), "in_" + std::to_string(i + 1));
    }
    // Rates other than the server's are refused.
    host.SetSampleRate(44100);
    EXPECT_EQ(host.SampleRate(), 48000.0);

    host.SetActive(true);
    ASSERT_TRUE(host.Active());
    Generator probe(server_->name(), 1000, 0.5);
    ASSERT_NE(probe.client(), nullptr);
    for (int i = 1; i <= 8; ++i) {
        jack_port_t* p = jack_port_by_name(probe.client(), ("kordcard:in_" + std::to_string(i)).c_str());
        ASSERT_NE(p, nullptr) << i;
        EXPECT_TRUE(jack_port_connected_to(p, ("system:capture_" + std::to_string(i)).c_str())) << i;
    }
    host.SetActive(false);
}

TEST_F(JackDriverTest, AToneFedIntoThePortsArrivesConvertedAndComplete) {
    // Auto-connect as shipped: the physical ports (silence from the dummy
    // backend) and the generator both feed the inputs, and what arrives is
    // exactly the generator's signal. The driver hands its ports' buffers to
    // the host, which passes them on where they lie.
    {
        TAsioHost host(
            DriverFolders::withFolders({driverFolderWith(dir_, "client = kordcard\ninputs = 2\n")}));
        host.SetDriverIndex(0);
        ASSERT_EQ(host.InputChannelCount(), 2);
        Capture cap;
        host.SetOnBufferSwitch32(
            [&](TAsioHost& h, const float* const* in) { cap.add(in[0], in[1], h.BufferSize()); });
        host.SetActive(true);
        Generator gen(server_->name(), 1000, 0.5);
        ASSERT_NE(gen.client(), nullptr);
        ASSERT_TRUE(gen.connect("kordtone:out_1", "kordcard:in_1"));
        ASSERT_TRUE(gen.connect("kordtone:out_2", "kordcard:in_2"));
        // Wait until the signal arrives, then for 100 more periods (counted in frames).
        ASSERT_TRUE(waitFor([&] {
            std::lock_guard g(cap.m);
            return std::any_of(cap.in2.begin(), cap.in2.end(), [](float v) { return v != 0.0f; });
        }));
        int start = cap.periods;
        ASSERT_TRUE(waitFor([&] { return cap.periods >= start + 100; }));
        host.SetActive(false);
        ASSERT_TRUE(host.WaitIdle());

        std::lock_guard g(cap.m);
        ASSERT_EQ(cap.in1.size(), cap.in2.size());
        ASSERT_EQ(cap.in2.size() % 512, 0u);
        // From the first non-zero ramp sample on: every frame present once, in order.
        size_t first = 0;
        while (first < cap.in2.size() && cap.in2[first] == 0.0f) ++first;
        // The ramp may have started at any k; it never passes through 0 within a period here
        // except as a value, so skip to a period boundary after the start.
        first = (first / 512 + 1) * 512;
        ASSERT_LT(first + 100 * 512, cap.in2.size() + 512);
        int breaks = 0;
        for (size_t i = first + 1; i < cap.in2.size(); ++i) {
            int a = static_cast<int>(std::lrint(cap.in2[i - 1] * 32767.0f));
            int b = static_cast<int>(std::lrint(cap.in2[i] * 32767.0f));
            int expect = a == 32767 ? -32767 : a + 1;
            if (b != expect) ++breaks;
        }
        EXPECT_EQ(breaks, 0);
        // The sine: amplitude 0.5 and 1000 Hz, measured by zero crossings over the frames.
        double peak = 0;
        int crossings = 0;
        for (size_t i = first + 1; i < cap.in1.size(); ++i) {
            peak = std::max(peak, static_cast<double>(std::fabs(cap.in1[i])));
            if (cap.in1[i - 1] < 0 && cap.in1[i] >= 0) ++crossings;
        }
        const double frames = static_cast<double>(cap.in1.size() - first - 1);
        EXPECT_NEAR(peak, 0.5, 0.001);
        EXPECT_NEAR(crossings * 48000.0 / frames, 1000.0, 10.0);
    }
}

TEST_F(JackDriverTest, TheServersBufferSizeChangeResetsTheHost) {
    TAsioHost host(DriverFolders::withFolders({driverFolderWith(dir_, "client = kordcard\ninputs = 2\n")}));
    host.SetDriverIndex(0);
    std::atomic<int> resets{0}, periods{0};
    std::atomic<int> lastSize{0};
    host.OnReset = [&](TAsioHost&) { ++resets; };
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const*) {
        lastSize = h.BufferSize();
        ++periods;
    });
    host.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return periods >= 3; }));
    Generator ctl(server_->name(), 440, 0.1);
    ASSERT_NE(ctl.client(), nullptr);
    ASSERT_EQ(jack_set_buffer_size(ctl.client(), 256), 0);
    ASSERT_TRUE(waitFor([&] { return resets >= 1; }));
    ASSERT_TRUE(waitFor([&] { return lastSize == 256; }));
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(host.BufferSize(), 256);
    EXPECT_TRUE(host.Active());
    int p = periods;
    ASSERT_TRUE(waitFor([&] { return periods >= p + 5; }));
    host.SetActive(false);
}

TEST_F(JackDriverTest, TheServersShutdownReachesTheHostAsAReset) {
    TAsioHost host(DriverFolders::withFolders({driverFolderWith(dir_, "client = kordcard\ninputs = 2\n")}));
    host.SetDriverIndex(0);
    std::atomic<int> resets{0}, periods{0};
    host.OnReset = [&](TAsioHost&) { ++resets; };
    host.SetOnBufferSwitch32([&](TAsioHost&, const float* const*) { ++periods; });
    host.SetActive(true);
    ASSERT_TRUE(waitFor([&] { return periods >= 3; }));
    kord::test::drainMainQueue();
    server_->stop();
    ASSERT_TRUE(waitFor([&] { return resets >= 1; }));
    ASSERT_TRUE(host.WaitIdle(15000));
    // The reopen finds no server: the host is left without a driver and says so.
    EXPECT_FALSE(host.DriverOpen());
    EXPECT_FALSE(host.Active());
    bool logged = false;
    for (const auto& m : kord::test::drainMainQueue())
        if (m.text.find("Exception detected: Asio driver failed!") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

// Where the host's thread runs against the JACK client's process thread: the
// periods are handled on the process thread itself, and the host's thread,
// which only carries notifications, stays in the normal class, below a
// real-time process thread (never above it, or it would take the processor
// from JACK).
namespace {
struct ThreadSched {
    int policy = SCHED_OTHER, priority = 0;
    std::string name;
};
std::vector<ThreadSched> threadsOfThisProcess() {
    std::vector<ThreadSched> out;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        ThreadSched t;
        t.name = kord::test::readText(e.path().string() + "/comm");
        while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
        sched_param sp{};
        t.policy = sched_getscheduler(tid);
        if (sched_getparam(tid, &sp) == 0) t.priority = sp.sched_priority;
        out.push_back(t);
    }
    return out;
}
}  // namespace

TEST(JackHostPriority, HostThreadRunsBelowTheProcessThread) {
    for (bool realtime : {false, true}) {
        SCOPED_TRACE(realtime ? "real-time server" : "server without real-time");
        JackServer server(2, 48000, 512, realtime);
        ASSERT_TRUE(server.ready());
        setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        TempDir dir;
        TAsioHost host(
            DriverFolders::withFolders({driverFolderWith(dir, "client = kordprio\ninputs = 2\n")}));
        host.SetDriverIndex(0);
        host.SetOnBufferSwitch32([](TAsioHost&, const float* const*) {});
        host.SetActive(true);
        ASSERT_TRUE(
            kord::test::waitUntil([&] { return host.HandledPeriods() > 10; }, std::chrono::seconds(10)));
        ThreadSched hostThread;
        int jackTop = 0;
        for (const ThreadSched& t : threadsOfThisProcess()) {
            if (t.name == "kord-asiohost")
                hostThread = t;
            else if (t.policy == SCHED_FIFO || t.policy == SCHED_RR)
                jackTop = std::max(jackTop, t.priority);
        }
        ASSERT_EQ(hostThread.name, "kord-asiohost");
        if (realtime)
            EXPECT_GT(jackTop, 0);
        else
            EXPECT_EQ(jackTop, 0);
        EXPECT_EQ(hostThread.policy, SCHED_OTHER);
        host.SetActive(false);
        unsetenv("JACK_DEFAULT_SERVER");
    }
}
