// The ALSA driver without sound hardware: the "null" PCM captures silence in any
// layout, which is enough to check the format mapping, the channel count, the
// period flow and the failure of a missing device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "capture_drivers/asiohost.h"
#include "testsupport.h"

using namespace kord;
using namespace std::chrono_literals;
using kord::test::TempDir;
using kord::test::writeText;

namespace {

// Each test gets its own folder with one entry, named "KORD ALSA", pointing at the built ALSA
// driver. The extra text appends device, channel, period and format keys.
DriverFolders alsaDriverFolders(const TempDir& dir, const std::string& extra) {
    writeText(dir / "alsa.driver", std::string("name = KORD ALSA\n") + "library = " + KORD_TEST_DRIVER_DIR +
                                       "/libkord_asio_alsa.so\n" + extra);
    return DriverFolders::withFolders({dir.path()});
}

}  // namespace

TEST(AlsaDriver, AMissingDeviceFailsInit) {
    TempDir dir;
    // No card 97 is expected on a test machine: SetDriverIndex throws, the driver's message names
    // the device, and no driver stays selected.
    TAsioHost host(alsaDriverFolders(dir, "device = hw:97\n"));
    EXPECT_THROW(host.SetDriverIndex(0), EAsioError);
    EXPECT_NE(host.LastDriverError().find("hw:97"), std::string::npos) << host.LastDriverError();
    EXPECT_EQ(host.DriverIndex(), -1);
}

TEST(AlsaDriver, FormatsMapToTheMatchingSampleTypes) {
    struct Case {
        const char* format;
        int32_t type;
    } cases[] = {{"S16_LE", ASIOSTInt16LSB}, {"S24_3LE", ASIOSTInt24LSB},    {"S24_LE", ASIOSTInt32LSB24},
                 {"S32_LE", ASIOSTInt32LSB}, {"FLOAT_LE", ASIOSTFloat32LSB}, {"S16_BE", ASIOSTInt16MSB},
                 {"S32_BE", ASIOSTInt32MSB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TempDir dir;
        // Each case gets a fresh folder and host, so no driver state carries over between formats.
        TAsioHost host(alsaDriverFolders(
            dir, std::string("device = null\nchannels = 4\nperiod = 256\nformat = ") + c.format + "\n"));
        // The failure is caught so the driver's own reason is printed with it.
        try {
            host.SetDriverIndex(0);
        } catch (const std::exception& e) {
            FAIL() << e.what() << ": " << host.LastDriverError();
        }
        EXPECT_EQ(host.InputChannelCount(), 4);
        // Channel 3 is the last of the four asked for. 48000 is expected because the entry gives
        // no rate.
        EXPECT_EQ(host.GetInputChannelInfo(3).type, c.type);
        EXPECT_EQ(host.SampleRate(), 48000.0);
    }
}

TEST(AlsaDriver, CapturesPeriodsAfterPeriod) {
    TempDir dir;
    TAsioHost host(alsaDriverFolders(dir, "device = null\nchannels = 2\nperiod = 256\nformat = S32_LE\n"));
    host.SetDriverIndex(0);
    ASSERT_GT(host.BufferSize(), 0);
    // The callback runs on the driver's thread, so both counters are atomics.
    std::atomic<int> periods{0};
    std::atomic<bool> silent{true};
    host.SetOnBufferSwitch32([&](TAsioHost& h, const float* const* in) {
        for (int i = 0; i < h.BufferSize(); ++i)
            if (in[0][i] != 0.0f || in[1][i] != 0.0f) silent = false;
        ++periods;
    });
    host.SetActive(true);
    ASSERT_TRUE(host.Active());
    auto until = std::chrono::steady_clock::now() + 10s;
    while (periods < 10 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    host.SetActive(false);
    EXPECT_GE(periods.load(), 10);
    EXPECT_TRUE(silent.load());
}
