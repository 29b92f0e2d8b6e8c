// The headless recorder runs the scheduler file: a window that opens a few
// seconds after start and closes three seconds later gives one recording of
// that window, and a window over midnight that is already open at start-up
// records from the start. The file is saved again at exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "config/config.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "process.h"
#include "recording/kordfile.h"
#include "scheduler/timeofday.h"
#include "signal_analysis.h"
#include "signalrig.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 512;

std::string timeText(system_clock::time_point t) { return formatTimeOfDay(timeOfDay(toDateTime(t))); }

}  // namespace

TEST(KordasioScheduler, RecordsTheScheduledWindows) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    writeTwoRampChannels(root, "Window", "Night", false);
    config c;
    loadconfig(c);

    // Whole seconds, as the file holds them.
    const auto now = time_point_cast<seconds>(system_clock::now());
    const auto start = now + seconds(5), stop = start + seconds(3);
    writeText(c.basepath + "scheduler.xml",
              "<Scheduler Version=\"3\"><Scheduler Enabled=\"1\" Count=\"2\"/>"
              "<Schedule0 Channel=\"0\" Start=\"" +
                  timeText(start) + "\" Stop=\"" + timeText(stop) +
                  "\"/>"
                  "<Schedule1 Channel=\"1\" Start=\"" +
                  timeText(now - seconds(60)) + "\" Stop=\"" + timeText(now - seconds(120)) +
                  "\"/></Scheduler>");

    const std::string out = root + "/kordasio.out";
    Process rec({KORDASIO, "--headless"},
                {{"XDG_DATA_HOME", root},
                 {"XDG_CONFIG_HOME", root + "/config"},
                 {"KORD_DRIVER_REGISTRY", root + "/drivers"}},
                out);
    ASSERT_TRUE(waitUntil([&] { return readText(out).find("KORD System Activated.") != std::string::npos; },
                          seconds(20)))
        << readText(out);
    ASSERT_LT(system_clock::now(), start) << "the recorder took too long to start";
    std::this_thread::sleep_until(stop + seconds(1));
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(seconds(30)), 0) << readText(out);
    const std::string log = readText(out);
    EXPECT_NE(log.find("Scheduler turned ON."), std::string::npos) << log;

    std::map<std::string, std::vector<KORDdata>> recs;
    for (auto& e : fs::recursive_directory_iterator(c.datapath)) {
        if (e.path().extension() != ".kord") continue;
        KORDdata d{};
        ASSERT_TRUE(readkordfile(e.path().string(), d));
        recs[channelName(d)].push_back(d);
    }
    ASSERT_EQ(recs["Window"].size(), 1u) << log;
    ASSERT_EQ(recs["Night"].size(), 1u) << log;

    // The window: starts at its start and lasts three seconds, each within a
    // period of the card (plus what the threads add on a busy machine).
    const KORDdata& w = recs["Window"][0];
    const WavContent wav = readWav(filePath(w));
    ASSERT_TRUE(wav.ok);
    const double startErrMs = static_cast<double>(millisecondsBetween(toDateTime(start), w.started));
    const double lengthErrMs = (static_cast<double>(wav.samples.size()) / kRate - 3.0) * 1000.0;
    const double periodMs = 1000.0 * kPeriod / kRate;
    std::printf("window: start %+.1f ms, length %+.1f ms (period %.1f ms)\n", startErrMs, lengthErrMs,
                periodMs);
    EXPECT_GE(startErrMs, 0.0);
    EXPECT_LE(startErrMs, periodMs + 50.0);
    EXPECT_LE(std::fabs(lengthErrMs), periodMs + 50.0);
    EXPECT_EQ(firstRampBreak(wav.samples), -1);

    // The night: open at start-up, so it records from then until the exit:
    // at least from the window's start (the recorder was up before it) to the
    // stop signal a second after the window's end, 4 s.
    const KORDdata& n = recs["Night"][0];
    EXPECT_LT(n.started, w.started);
    EXPECT_GE(readWav(filePath(n)).samples.size(), static_cast<size_t>(kRate) * 4);

    // Saved again at exit.
    const std::string saved = readText(c.basepath + "scheduler.xml");
    EXPECT_NE(saved.find("<Scheduler Enabled=\"1\" Count=\"2\" />"), std::string::npos) << saved;
}
