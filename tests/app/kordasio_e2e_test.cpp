// The recorder program end to end: settings prepared, a card with known
// signals on its inputs, `kordasio --headless` recording two mono channels and
// one stereo pair until SIGTERM; then the files, descriptors and daily log.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "config/config.h"
#include "jackserver.h"
#include "platform/paths.h"
#include "process.h"
#include "recording/kordfile.h"
#include "recording/naming.h"
#include "signal_analysis.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

struct Recorded {
    KORDdata d;
    WavContent wav;
};

void prepareSettings(const std::string& recFolder) {
    config c;
    loadconfig(c);
    c.samplerate = 6;  // 48000 Hz, the card's rate: files are written as delivered
    pcmformat(kRate, 1, 16, c.format);
    c.autostart = true;
    c.chcount = 3;
    const char* names[] = {"Tone1", "Ramp", "Pair"};
    for (int i = 0; i < 3; ++i) {
        c.channels[i].name = names[i];
        c.channels[i].card = 0;
        c.channels[i].mode = 1;
        c.channels[i].folder = recFolder + "/" + names[i];
    }
    c.channels[0].chnum = 0;
    c.channels[1].chnum = 1;
    c.channels[2].chnum = 1;  // inputs 3 and 4 as a pair
    c.channels[2].stereo = true;
    saveconfig(c);
}

std::map<std::string, Recorded> recordings(const std::string& datapath) {
    std::map<std::string, Recorded> out;
    for (auto& e : fs::recursive_directory_iterator(datapath)) {
        if (e.path().extension() != ".kord") continue;
        Recorded r{};
        EXPECT_TRUE(readkordfile(e.path().string(), r.d));
        r.wav = readWav(filePath(r.d));
        out[channelName(r.d)] = r;
    }
    return out;
}

std::vector<int16_t> withoutLeadingSilence(const std::vector<int16_t>& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == 0) ++i;
    return {s.begin() + static_cast<long>(i), s.end()};
}

struct Card {
    const char* what;
    bool jack;
};

void installShippedJackDriver(const std::string& folder) {
    fs::create_directories(folder);
    fs::copy_file(KORD_DRIVER_DIR "/drivers.d/jack.driver", folder + "/jack.driver",
                  fs::copy_options::overwrite_existing);
}

class KordasioEndToEnd : public ::testing::TestWithParam<Card> {};

}  // namespace

TEST_P(KordasioEndToEnd, RecordsEachInputIntoItsOwnContiguousFile) {
    const Card card = GetParam();
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    prepareSettings(root + "/rec");
    fs::create_directories(root + "/drivers");

    std::unique_ptr<JackServer> jack;
    std::map<std::string, std::string> env = {{"XDG_DATA_HOME", root},
                                              {"XDG_CONFIG_HOME", root + "/config"},
                                              {"KORD_DRIVER_REGISTRY", root + "/drivers"}};
    if (card.jack) {
        jack = std::make_unique<JackServer>(4, kRate, 512);
        ASSERT_TRUE(jack->ready()) << "jackd did not start";
        for (auto& [k, v] : jack->clientEnv()) env[k] = v;
        // The driver file as it ships: its client ("kord") joins the server
        // JACK_DEFAULT_SERVER names and connects the physical capture ports
        // to its inputs (zeros from the dummy backend, so the tones the test
        // connects as well are what is recorded).
        installShippedJackDriver(root + "/drivers");
    } else {
        // A driver file of its own: the shipped one plays tones on eight
        // inputs, and the test needs a ramp and three known tones.
        writeText(
            root + "/drivers/signal.driver",
            "name = KORD Signal\nclsid = {4B4F5244-5349-474E-414C-000000000001}\n"
            "library = " KORD_DRIVER_DIR
            "/libkord_asio_signal.so\n"
            "inputs = 4\nrate = 48000\nbuffersize = 512\nsampletype = Int32LSB\n"
            "input.1 = sine:440:0.5\ninput.2 = ramp\ninput.3 = sine:1000:0.5\ninput.4 = sine:2000:0.25\n");
    }

    const std::string out = root + "/kordasio.out";
    Process rec({KORDASIO, "--headless"}, env, out);
    std::unique_ptr<Process> tone;
    if (card.jack) {
        ASSERT_TRUE(waitUntil(
            [&] {
                std::string ports;
                run({"jack_lsp", "-s", jack->name()}, &ports, jack->clientEnv());
                return ports.find("kord:in_4") != std::string::npos;
            },
            std::chrono::seconds(20)))
            << readText(out);
        tone = std::make_unique<Process>(
            std::vector<std::string>{JACKTONE, "tone", "sine:440:0.5=kord:in_1", "ramp=kord:in_2",
                                     "sine:1000:0.5=kord:in_3", "sine:2000:0.25=kord:in_4"},
            jack->clientEnv(), root + "/tone.out");
        ASSERT_TRUE(waitUntil([&] { return readText(root + "/tone.out").find("ready") != std::string::npos; },
                              std::chrono::seconds(10)));
    } else {
        ASSERT_TRUE(
            waitUntil([&] { return readText(out).find("KORD System Activated.") != std::string::npos; },
                      std::chrono::seconds(20)))
            << readText(out);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(30)), 0) << readText(out);
    if (tone) tone->signal(SIGTERM);

    config c;
    loadconfig(c);
    auto recs = recordings(c.datapath);
    ASSERT_EQ(recs.size(), 3u) << readText(out);
    for (auto& [name, r] : recs) {
        SCOPED_TRACE(name);
        // The configured output is mono 16-bit PCM at the card's rate: the mono
        // recordings are final as written, the pair waits for its conversion.
        EXPECT_EQ(r.d.status, name == "Pair" ? kStatusFinished : kStatusFinal);
        EXPECT_EQ(r.d.samplerate, kRate);
        EXPECT_EQ(filePath(r.d).rfind(root + "/rec/" + name + "/", 0), 0u) << filePath(r.d);
        ASSERT_TRUE(r.wav.ok);
        EXPECT_GT(r.wav.samples.size(), static_cast<size_t>(kRate));  // at least a second
    }
    // A tone: its frequency and level, in the file and in the descriptor.
    auto tone1 = withoutLeadingSilence(recs["Tone1"].wav.samples);
    EXPECT_NEAR(frequency(tone1, kRate), 440.0, 1.0);
    EXPECT_NEAR(peak(tone1), 16384, 60);
    EXPECT_NEAR(recs["Tone1"].d.peakvalue, 16384, 60);
    // The ramp shows that no sample was lost or repeated.
    auto ramp = withoutLeadingSilence(recs["Ramp"].wav.samples);
    ASSERT_GT(ramp.size(), static_cast<size_t>(kRate));
    EXPECT_EQ(firstRampBreak(ramp), -1);
    // The pair: left and right in their places.
    auto pair = recs["Pair"].wav.samples;
    auto left = withoutLeadingSilence(channelOf(pair, 0, 2)),
         right = withoutLeadingSilence(channelOf(pair, 1, 2));
    EXPECT_NEAR(frequency(left, kRate), 1000.0, 2.0);
    EXPECT_NEAR(frequency(right, kRate), 2000.0, 4.0);
    EXPECT_NEAR(peak(left), 16384, 60);
    EXPECT_NEAR(peak(right), 8192, 60);
    EXPECT_NEAR(recs["Pair"].d.peakvalue, (16384 + 8192) / 2, 200);

    // Finished at exit and still waiting for its conversion: it is in the
    // queue's stored list for the next start.
    std::string pending = readText(c.basepath + "audiotask.kodb");
    EXPECT_NE(pending.find("-Pair.kord"), std::string::npos) << pending;

    std::string daily;
    for (auto& e : fs::directory_iterator(c.logpath)) daily += readText(e.path().string());
    for (const char* line :
         {"KORD System Initialization...", "Starting Sound Cards...", "Starting Channels...",
          "KORD System Activated.", "Record started: Tone1", "Record started: Pair", "KORD Closed."})
        EXPECT_NE(daily.find(line), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Cards, KordasioEndToEnd,
                         ::testing::Values(Card{"jack", true}, Card{"signal", false}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------------------
// The JACK card as users run it: the shipped driver file, a server with eight
// physical capture ports, eight manual channels armed at start, each fed a
// counting ramp, so every lost or repeated frame shows in its file.

namespace {

constexpr int kPorts = 8;

int recordSeconds() {
    // KORD_E2E_SECONDS lengthens the run by hand (the figure of a closing note
    // is 60 s); the suite keeps it short.
    const char* s = std::getenv("KORD_E2E_SECONDS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 6;
}

class ShippedJackCard : public ::testing::Test {
protected:
    void SetUp() override {
        root = sandbox.root();
        config c;
        loadconfig(c);
        c.samplerate = 6;
        pcmformat(kRate, 1, 16, c.format);
        c.autostart = true;
        c.chcount = kPorts;
        for (int i = 0; i < kPorts; ++i) {
            c.channels[i].name = "Ch" + std::to_string(i + 1);
            c.channels[i].card = 0;
            c.channels[i].chnum = i;
            c.channels[i].mode = 1;
            c.channels[i].folder = root + "/rec/" + c.channels[i].name;
        }
        saveconfig(c);
        installShippedJackDriver(root + "/drivers");
        jack = std::make_unique<JackServer>(kPorts, kRate, 512);
        ASSERT_TRUE(jack->ready()) << "jackd did not start";
        env = {{"XDG_DATA_HOME", root},
               {"XDG_CONFIG_HOME", root + "/config"},
               {"KORD_DRIVER_REGISTRY", root + "/drivers"}};
        for (auto& [k, v] : jack->clientEnv()) env[k] = v;
    }
    void TearDown() override {
        if (tone) tone->signal(SIGTERM);
        tone.reset();
    }
    void startRecorder() { rec = std::make_unique<Process>(std::vector<std::string>{KORDASIO, "--headless"}, env, out()); }
    std::string out() const { return root + "/kordasio.out"; }
    std::string log() const { return readText(out()); }
    size_t lines(const std::string& text) const {
        const std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }
    // On failure it says what the server last answered, and how late: a port
    // that never came and a server that stopped answering are different faults.
    // The recorder's client has its `inputs` inputs.
    ::testing::AssertionResult portsUp(int inputs = kPorts) {
        std::string ports;
        int code = 0;
        const auto start = std::chrono::steady_clock::now();
        if (waitUntil(
                [&] {
                    code = run({"jack_lsp", "-s", jack->name()}, &ports, jack->clientEnv());
                    return ports.find("kord:in_" + std::to_string(inputs)) != std::string::npos;
                },
                std::chrono::seconds(20)))
            return ::testing::AssertionSuccess();
        const auto waited =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        return ::testing::AssertionFailure() << "after " << waited << " s, jack_lsp (exit " << code
                                             << ", server " << (jack->running() ? "running" : "gone")
                                             << ") said:\n"
                                             << ports;
    }
    // A ramp into each of the first `inputs` inputs of the recorder's client;
    // a 1000 Hz tone instead into the first when `withTone`.
    void startRamps(int inputs = kPorts, bool withTone = false) {
        std::vector<std::string> argv{JACKTONE, "ramps"};
        for (int i = 1; i <= inputs; ++i)
            argv.push_back((i == 1 && withTone ? "sine:1000:0.5" : "ramp") + std::string("=kord:in_") +
                           std::to_string(i));
        tone = std::make_unique<Process>(argv, jack->clientEnv(), root + "/tone.out");
        ASSERT_TRUE(waitUntil([&] { return readText(root + "/tone.out").find("ready") != std::string::npos; },
                              std::chrono::seconds(10)));
    }
    void stopRamps() {
        if (tone) tone->signal(SIGTERM);
        if (tone) tone->wait(std::chrono::seconds(5));
        tone.reset();
    }
    // SIGTERM; the recorder must finish its files and exit 0.
    void stopRecorder() {
        rec->signal(SIGTERM);
        ASSERT_EQ(rec->wait(std::chrono::seconds(30)), 0) << log();
    }
    // Every recording of every channel: readable, final (a recording at
    // another rate than the configured output waits for its conversion), its
    // ramp unbroken (but on a channel fed a tone). Returns the recordings per
    // channel.
    std::map<std::string, std::vector<Recorded>> checkRecordings() {
        config c;
        loadconfig(c);
        std::map<std::string, std::vector<Recorded>> out;
        for (auto& e : fs::recursive_directory_iterator(c.datapath)) {
            if (e.path().extension() != ".kord") continue;
            Recorded r{};
            EXPECT_TRUE(readkordfile(e.path().string(), r.d));
            r.wav = readWav(filePath(r.d));
            SCOPED_TRACE(filePath(r.d));
            EXPECT_EQ(r.d.status, r.d.samplerate == kRate ? kStatusFinal : kStatusFinished);
            EXPECT_TRUE(r.wav.ok);
            if (!toneChannel.count(channelName(r.d))) {
                EXPECT_EQ(firstRampBreak(withoutLeadingSilence(r.wav.samples)), -1);
            }
            out[channelName(r.d)].push_back(r);
        }
        return out;
    }

    AppDataSandbox sandbox;
    std::string root;
    std::unique_ptr<JackServer> jack;
    std::map<std::string, std::string> env;
    std::unique_ptr<Process> rec, tone;
    std::set<std::string> toneChannel;  // fed a tone, not a ramp
};

}  // namespace

TEST_F(ShippedJackCard, RecordsEveryFrameWithoutRestartingItself) {
    startRecorder();
    ASSERT_TRUE(portsUp()) << log();
    startRamps();
    const int seconds = recordSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stopRecorder();
    // Connecting its own ports changes the client's latency: an echo of its own
    // start, never a reason to restart the card.
    EXPECT_LE(lines("Latency changed"), 1u) << log();
    EXPECT_EQ(lines("Reset Command received"), 0u) << log();
    auto recs = checkRecordings();
    ASSERT_EQ(recs.size(), static_cast<size_t>(kPorts)) << log();
    for (auto& [name, list] : recs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(list.size(), 1u);
        // The dummy backend runs slower than the wall clock; most of the time
        // the ramp played is in the file, without a break.
        const auto ramp = withoutLeadingSilence(list[0].wav.samples);
        EXPECT_GT(ramp.size(), static_cast<size_t>(kRate) * (seconds - 1) / 2);
    }
}

// Another client changes the server's buffer size while the card records: one
// restart, one line saying what changed, the files before and after it each
// contiguous, and the ramps' connections, made by another client, still there.
TEST_F(ShippedJackCard, RidesOutABufferSizeChangeWithOneRestart) {
    startRecorder();
    ASSERT_TRUE(portsUp()) << log();
    startRamps();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(run({"jack_bufsize", "1024"}, nullptr, jack->clientEnv()), 0);
    ASSERT_TRUE(waitUntil([&] { return lines("Buffer size changed to 1024 for card: 0 (was 512)") == 1; },
                          std::chrono::seconds(10)))
        << log();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stopRecorder();
    EXPECT_EQ(lines("Reset Command received for card: 0"), 1u) << log();
    auto recs = checkRecordings();
    ASSERT_EQ(recs.size(), static_cast<size_t>(kPorts)) << log();
    for (auto& [name, list] : recs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(list.size(), 2u);  // the file ends where the restart lost audio
        for (auto& r : list)
            EXPECT_GT(withoutLeadingSilence(r.wav.samples).size(), static_cast<size_t>(kRate));
    }
}

// The server dies under the recording recorder (SIGKILL) and a server of the
// same name starts again: as it was, at another rate, or with fewer capture
// ports. Stopping the recorder while the card is away and after it came back
// both end with every file finished, the settings' rows as they were, and
// exit code 0. At another rate one line says so and the new files are
// recorded and labelled at that rate (a tone measures right). With fewer
// ports each channel whose input is gone says so once and waits; once a
// server with every port is back, each says once that it resumes, and records.
struct ServerRestart {
    const char* when;
    bool comesBack;
    int rate = kRate;    // of the server that comes back
    int ports = kPorts;  // its capture ports, which become the card's inputs
};

class JackServerRestart : public ShippedJackCard, public ::testing::WithParamInterface<ServerRestart> {};

TEST_P(JackServerRestart, FinishesTheFilesAndResumesWhenTheServerIsBack) {
    const ServerRestart sr = GetParam();
    const bool otherRate = sr.comesBack && sr.rate != kRate;
    const bool fewer = sr.comesBack && sr.ports < kPorts;
    startRecorder();
    ASSERT_TRUE(portsUp()) << log();
    startRamps();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    jack->kill();
    stopRamps();
    ASSERT_TRUE(waitUntil([&] { return lines("Card 0 (KORD JACK) is unavailable: ") == 1; },
                          std::chrono::seconds(15)))
        << log();
    EXPECT_EQ(lines("; 8 open recording(s) finished, retrying every 2 s"), 1u) << log();
    if (sr.comesBack) {
        ASSERT_TRUE(jack->restart(sr.ports, sr.rate));
        ASSERT_TRUE(waitUntil([&] { return lines("Card 0 (KORD JACK) is back after ") == 1; },
                              std::chrono::seconds(20)))
            << log();
        ASSERT_TRUE(portsUp(sr.ports)) << log();
        if (otherRate) toneChannel.insert("Ch1");
        startRamps(sr.ports, otherRate);
        std::this_thread::sleep_for(std::chrono::seconds(2));
    } else {
        // Retries go on quietly: one line for the loss, none per attempt.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        EXPECT_EQ(lines("Card 0 (KORD JACK)"), 1u) << log();
    }
    EXPECT_EQ(lines("Card 0 (KORD JACK) came back at "), otherRate ? 1u : 0u) << log();
    if (otherRate) {
        EXPECT_EQ(lines("Card 0 (KORD JACK) came back at 44100 Hz (was 48000 Hz)"), 1u) << log();
    }
    EXPECT_EQ(lines(" waiting: input "), fewer ? static_cast<size_t>(kPorts - sr.ports) : 0u) << log();
    if (fewer) {
        for (int i = sr.ports + 1; i <= kPorts; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(lines("Ch" + n + " waiting: input " + n + " of card KORD JACK is gone"), 1u) << log();
        }
        // A server with every port again: the waiting channels record by themselves.
        jack->kill();
        stopRamps();
        ASSERT_TRUE(jack->restart(kPorts, kRate));
        ASSERT_TRUE(portsUp()) << log();
        ASSERT_TRUE(
            waitUntil([&] { return lines(" resumes: input ") >= static_cast<size_t>(kPorts - sr.ports); },
                      std::chrono::seconds(20)))
            << log();
        startRamps();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = sr.ports + 1; i <= kPorts; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(lines("Ch" + n + " resumes: input " + n + " of card KORD JACK is back"), 1u) << log();
        }
        EXPECT_EQ(lines(" resumes: input "), static_cast<size_t>(kPorts - sr.ports)) << log();
    }
    stopRecorder();
    auto recs = checkRecordings();
    ASSERT_EQ(recs.size(), static_cast<size_t>(kPorts)) << log();
    for (auto& [name, list] : recs) {
        SCOPED_TRACE(name);
        const int input = std::stoi(name.substr(2));
        // One file until the server died, one from each server since that had the channel's input.
        ASSERT_EQ(list.size(), 1u + (sr.comesBack && input <= sr.ports) + fewer);
        std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.d.started < b.d.started; });
        for (size_t k = 0; k < list.size(); ++k) {
            const Recorded& r = list[k];
            // The file says the rate its audio was recorded at.
            const int rate = otherRate && k == 1 ? sr.rate : kRate;
            EXPECT_EQ(r.d.samplerate, rate);
            ASSERT_GE(r.wav.fmt.size(), 8u);
            EXPECT_EQ(r.wav.fmt[4] | r.wav.fmt[5] << 8 | r.wav.fmt[6] << 16 | r.wav.fmt[7] << 24, rate);
            EXPECT_GT(r.wav.samples.size(), static_cast<size_t>(rate) / 2);
            if (toneChannel.count(name) && k == 1) {
                EXPECT_NEAR(frequency(withoutLeadingSilence(r.wav.samples), rate), 1000.0, 2.0);
            }
        }
    }
    config saved;
    loadconfig(saved);
    ASSERT_EQ(saved.chcount, kPorts);
    for (int i = 0; i < kPorts; ++i) {
        EXPECT_EQ(saved.channels[i].name, "Ch" + std::to_string(i + 1));
        EXPECT_EQ(saved.channels[i].card, 0);
        EXPECT_EQ(saved.channels[i].chnum, i);
    }
}

INSTANTIATE_TEST_SUITE_P(Stop, JackServerRestart,
                         ::testing::Values(ServerRestart{"whileAway", false},
                                           ServerRestart{"afterResume", true},
                                           ServerRestart{"atAnotherRate", true, 44100},
                                           ServerRestart{"withFewerPorts", true, kRate, 4}),
                         [](const auto& info) { return std::string(info.param.when); });

// The JACK server is not running when the recorder starts, and the signal
// driver is enabled beside the JACK driver, so the test tones take card 0:
// the channels, set up for the JACK card by name, wait and record nothing
// (least of all the tones); when the server starts they record by themselves,
// every frame, and the settings keep all eight rows.
TEST_F(ShippedJackCard, ChannelsWaitForALateServerAndNeverRecordTheTestSignal) {
    jack->stop();
    config c;
    loadconfig(c);
    for (int i = 0; i < kPorts; ++i) c.channels[i].cardname = "KORD JACK";
    saveconfig(c);
    fs::copy_file(KORD_DRIVER_DIR "/drivers-available/signal.driver", root + "/drivers/signal.driver");
    startRecorder();
    ASSERT_TRUE(waitUntil([&] { return lines("KORD System Activated.") == 1; }, std::chrono::seconds(20))) << log();
    EXPECT_EQ(lines("Card 0: KORD Signal"), 1u) << log();
    EXPECT_EQ(lines("(card missing: KORD JACK); kept, it starts when that is here"), static_cast<size_t>(kPorts))
        << log();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // a retry or so: still nothing
    size_t files = 0;
    for (const std::string& d : {root + "/rec", c.datapath})
        if (fs::exists(d))
            for (auto& e : fs::recursive_directory_iterator(d)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u) << log();
    EXPECT_EQ(lines("Record started"), 0u) << log();

    ASSERT_TRUE(jack->restart());
    ASSERT_TRUE(portsUp()) << log();
    ASSERT_TRUE(waitUntil([&] { return lines("Record started: Ch8") == 1; }, std::chrono::seconds(10))) << log();
    EXPECT_EQ(lines("Card 1: KORD JACK, "), 1u) << log();
    EXPECT_EQ(lines("Card KORD JACK is here: channel Ch1 starts"), 1u) << log();
    startRamps();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stopRecorder();
    auto recs = checkRecordings();
    ASSERT_EQ(recs.size(), static_cast<size_t>(kPorts)) << log();
    for (auto& [name, list] : recs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_GT(withoutLeadingSilence(list[0].wav.samples).size(), static_cast<size_t>(kRate));
    }
    config saved;
    loadconfig(saved);
    ASSERT_EQ(saved.chcount, kPorts);
    for (int i = 0; i < kPorts; ++i) {
        EXPECT_EQ(saved.channels[i].cardname, "KORD JACK");
        EXPECT_EQ(saved.channels[i].card, 1);
        EXPECT_EQ(saved.channels[i].chnum, i);
    }
}

// kill -9 in the middle of a recording: the daily log keeps the run's lines
// up to about a second before the kill, and the next start finishes the
// recordings that were open from their audio.
// The shipped program on the shipped JACK driver raises the alarms of what
// its inputs carry: an overdriven tone clips, an input nothing feeds (the
// server's physical ports give zeros) is silent; each once, and the clipping
// clears once the tone stops.
TEST_F(ShippedJackCard, RaisesSilenceAndClippingFromWhatItsInputsCarry) {
    config c;
    loadconfig(c);
    // One second instead of 300 and 2, so that the test does not wait minutes.
    c.alarms.silenceSeconds = 1;
    c.alarms.clipSeconds = 1;
    saveconfig(c);
    startRecorder();
    ASSERT_TRUE(portsUp()) << log();
    tone = std::make_unique<Process>(
        std::vector<std::string>{JACKTONE, "--replace", "tones", "sine:1000:2=kord:in_1", "ramp=kord:in_3"},
        jack->clientEnv(), root + "/tone.out");
    ASSERT_TRUE(waitUntil([&] { return readText(root + "/tone.out").find("ready") != std::string::npos; },
                          std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil(
        [&] { return lines("Alarm: clipping on Ch1: ") > 0 && lines("Alarm: silence on Ch2: ") > 0; },
        std::chrono::seconds(15)))
        << log();
    stopRamps();  // the tone stops: Ch1 no longer clips (and falls silent)
    EXPECT_TRUE(waitUntil([&] { return lines("Alarm cleared: clipping on Ch1 after ") > 0; },
                          std::chrono::seconds(10)))
        << log();
    stopRecorder();
    EXPECT_EQ(lines("Alarm: clipping on Ch1: full-scale samples for 1 s"), 1u) << log();
    EXPECT_EQ(lines("Alarm: silence on Ch2: peak below -60 dBFS for 1 s"), 1u) << log();
    EXPECT_EQ(lines("Alarm: clipping on Ch3"), 0u) << log();  // a ramp reaches full scale once a turn only
}

TEST(KordasioKilled, KeepsItsLogAndTheNextStartFinishesItsRecordings) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    prepareSettings(root + "/rec");
    fs::create_directories(root + "/drivers");
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", root},
                                                    {"XDG_CONFIG_HOME", root + "/config"},
                                                    {"KORD_DRIVER_REGISTRY", root + "/drivers"}};
    writeText(root + "/drivers/signal.driver",
              "name = KORD Signal\nclsid = {4B4F5244-5349-474E-414C-000000000001}\n"
              "library = " KORD_DRIVER_DIR
              "/libkord_asio_signal.so\n"
              "inputs = 4\nrate = 48000\nbuffersize = 512\nsampletype = Int32LSB\n"
              "input.1 = sine:440:0.5\ninput.2 = ramp\ninput.3 = sine:1000:0.5\ninput.4 = sine:2000:0.25\n");
    config c;
    loadconfig(c);
    auto dailyLog = [&] {
        std::string all;
        if (fs::exists(c.logpath))
            for (auto& e : fs::directory_iterator(c.logpath)) all += readText(e.path().string());
        return all;
    };
    {
        Process rec({KORDASIO, "--headless"}, env, root + "/first.out");
        // A channel says it records once its file is open, after "New file".
        ASSERT_TRUE(waitUntil([&] { return dailyLog().find("Record started: Tone1") != std::string::npos; },
                              std::chrono::seconds(20)))
            << readText(root + "/first.out");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        rec.signal(SIGKILL);
        rec.wait(std::chrono::seconds(10));
    }
    const std::string log = dailyLog();
    for (const char* line : {"KORD System Activated.", "Record started: Tone1", "New file: "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    auto left = recordings(c.datapath);
    ASSERT_EQ(left.size(), 3u);
    for (auto& [name, r] : left) EXPECT_EQ(r.d.status, kStatusRecording) << name;

    Process again({KORDASIO, "--headless"}, env, root + "/second.out");
    auto finished = [&] {
        // Only the killed run's descriptors: this run records beside them.
        size_t n = 0;
        for (auto& [name, r] : left) {
            KORDdata d{};
            const std::string kord =
                c.datapath + "/" + toNativePath(expandmask(name, kDescriptorMask, r.d.started)) + ".kord";
            if (readkordfile(kord, d) && d.status != kStatusRecording) ++n;
        }
        return n == left.size();
    };
    EXPECT_TRUE(waitUntil(finished, std::chrono::seconds(20))) << readText(root + "/second.out");
    again.signal(SIGTERM);
    ASSERT_EQ(again.wait(std::chrono::seconds(30)), 0);
    for (auto& [name, r] : left) {
        SCOPED_TRACE(name);
        KORDdata d{};
        ASSERT_TRUE(readkordfile(
            c.datapath + "/" + toNativePath(expandmask(name, kDescriptorMask, r.d.started)) + ".kord", d));
        // The pair needs a conversion: queued, it may already be converted.
        if (name == "Pair")
            EXPECT_TRUE(d.status == kStatusFinished || d.status == kStatusFinal) << d.status;
        else
            EXPECT_EQ(d.status, kStatusFinal);
        const WavContent wav = readWav(filePath(d));
        ASSERT_TRUE(wav.ok);
        ASSERT_GE(wav.fmt.size(), 4u);
        const int chans = wav.fmt[2];
        EXPECT_GT(wav.samples.size(), static_cast<size_t>(kRate) * chans);
        EXPECT_EQ(millisecondsBetween(d.started, d.stopped),
                  static_cast<int64_t>(wav.samples.size() / chans) * 1000 / kRate);
        if (name == "Tone1") {
            EXPECT_NEAR(d.peakvalue, 16384, 60);
        }
    }
    EXPECT_NE(readText(root + "/second.out").find("Recording finished after an interrupted run: "),
              std::string::npos);
}
