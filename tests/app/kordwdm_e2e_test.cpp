// The system-audio recorder end to end: a private PulseAudio server whose null
// sink plays known frames, `kordwdm --headless` recording from the `pulse`
// device (left, right, the mono mix and the stereo stream) and from ALSA's
// null device (no mixer); then the files, their levels and the daily log. A
// second run loses the sound server while it records and gets it back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "config/config.h"
#include "process.h"
#include "pulseserver.h"
#include "recording/kordfile.h"
#include "recording/naming.h"
#include "signal_analysis.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
// A volume no device has: kordwdm never writes it, and keeps it for a device
// without a mixer.
constexpr int kStoredVolume = 1234;

// The pulse "Capture" control as amixer reads it.
std::string amixerCapture(const PulseServer& pulse) {
    std::string out;
    run({"amixer", "-D", "pulse", "sget", "Capture"}, &out, pulse.clientEnv());
    return out.substr(out.find("Front Left:"));
}

struct Row {
    const char* name;
    int card, chnum;
    bool stereo;
};

void prepareSettings(const std::string& recFolder, const std::vector<Row>& rows) {
    setEdition(Edition::Wdm);
    config c;
    loadconfig(c);
    c.samplerate = 6;  // 48000 Hz, the sink's rate: what is played is what is recorded
    pcmformat(kRate, 1, 16, c.format);
    c.autostart = true;
    c.chcount = static_cast<int>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        channel& ch = c.channels[i];
        ch.name = rows[i].name;
        ch.card = rows[i].card;
        ch.chnum = rows[i].chnum;
        ch.stereo = rows[i].stereo;
        ch.mode = 1;
        ch.volume = kStoredVolume;
        ch.folder = recFolder + "/" + rows[i].name;
    }
    saveconfig(c);
}

struct Recorded {
    KORDdata d;
    WavContent wav;
};

// Every recording of every channel, by channel name, in order of start.
std::map<std::string, std::vector<Recorded>> recordings(const std::string& datapath) {
    std::map<std::string, std::vector<Recorded>> out;
    for (auto& e : fs::recursive_directory_iterator(datapath)) {
        if (e.path().extension() != ".kord") continue;
        Recorded r{};
        EXPECT_TRUE(readkordfile(e.path().string(), r.d));
        r.wav = readWav(filePath(r.d));
        out[channelName(r.d)].push_back(r);
    }
    for (auto& [name, list] : out)
        std::sort(list.begin(), list.end(),
                  [](const Recorded& a, const Recorded& b) { return a.d.started < b.d.started; });
    return out;
}

// Left: a counting ramp (every sample one more than the one before); right: a
// 1000 Hz tone at a quarter of full scale.
std::vector<int16_t> rampAndTone(int seconds) {
    std::vector<int16_t> frames;
    int k = 1;
    for (int i = 0; i < kRate * seconds; ++i) {
        frames.push_back(static_cast<int16_t>(k));
        k = k == 32767 ? -32767 : k + 1;
        frames.push_back(static_cast<int16_t>(std::lround(8192 * std::sin(2 * M_PI * 1000.0 * i / kRate))));
    }
    return frames;
}

// The part of a recording where the sink played: from its first non-zero sample.
size_t firstSound(const std::vector<int16_t>& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == 0) ++i;
    return i;
}

// Waits (up to 20 s) until the recorder's output `out` holds `text`.
bool says(const std::string& out, const std::string& text) {
    return waitUntil([&] { return readText(out).find(text) != std::string::npos; }, std::chrono::seconds(20));
}

std::string dailyLog(const config& c) {
    std::string daily;
    for (auto& e : fs::directory_iterator(c.logpath)) daily += readText(e.path().string());
    return daily;
}

}  // namespace

TEST(KordwdmEndToEnd, RecordsLeftRightMixAndStereoFromThePulseDeviceAndSilenceFromNull) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    PulseServer pulse(kRate);
    ASSERT_TRUE(pulse.ready()) << readText(pulse.folder() + "/server.log");
    prepareSettings(root + "/rec", {{"Left", 0, 0, false},
                                    {"Right", 0, 1, false},
                                    {"Mix", 0, 2, false},
                                    {"Pair", 0, 0, true},
                                    {"NullMix", 1, 2, false},
                                    {"NullPair", 1, 0, true}});
    std::map<std::string, std::string> env = pulse.clientEnv();
    env["XDG_DATA_HOME"] = root;
    env["KORD_CAPTURE_DEVICES"] = "pulse null";

    const std::string mixerBefore = amixerCapture(pulse);
    ASSERT_NE(mixerBefore.find("Capture 65536 [100%] [on]"), std::string::npos) << mixerBefore;

    const std::string out = root + "/kordwdm.out";
    Process rec({KORDWDM, "--headless"}, env, out);
    ASSERT_TRUE(says(out, "KORD System Activated.")) << readText(out);
    auto player = pulse.play(rampAndTone(8));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(30)), 0) << readText(out);

    setEdition(Edition::Wdm);
    config c;
    loadconfig(c);
    auto recs = recordings(c.datapath);
    ASSERT_EQ(recs.size(), 6u) << readText(out);
    for (auto& [name, list] : recs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(list.size(), 1u);
        const Recorded& r = list[0];
        // The output is mono 16-bit PCM at the card's rate: the mono files are
        // final as written, the stereo ones wait for their conversion.
        const bool stereo = name.find("Pair") != std::string::npos;
        EXPECT_EQ(r.d.status, stereo ? kStatusFinished : kStatusFinal);
        EXPECT_EQ(r.d.samplerate, kRate);
        ASSERT_TRUE(r.wav.ok);
        EXPECT_GT(r.wav.samples.size(), static_cast<size_t>(kRate * (stereo ? 2 : 1) * 2))  // over 2 s
            << readText(out);
    }
    const auto& left = recs["Left"][0].wav.samples;
    const auto& right = recs["Right"][0].wav.samples;
    const auto& mix = recs["Mix"][0].wav.samples;
    const auto& pair = recs["Pair"][0].wav.samples;
    // Every channel of the card was armed at once: their files hold the same blocks.
    ASSERT_EQ(left.size(), right.size());
    ASSERT_EQ(mix.size(), left.size());
    ASSERT_EQ(pair.size(), 2 * left.size());

    // The device's volume is as it was: nothing was written to it (the ramp
    // below is at full scale). The settings took the device's volume for its
    // rows; the null device has none, and its rows keep theirs.
    EXPECT_EQ(amixerCapture(pulse), mixerBefore);
    for (int i = 0; i < c.chcount; ++i) {
        const channel& row = c.channels[i];
        SCOPED_TRACE(row.name);
        const bool mix = row.chnum == 2 && !row.stereo;  // half of each side: 32767 + 32767
        EXPECT_EQ(row.volume, row.card != 0 ? kStoredVolume : mix ? 65534 : 65535);
    }

    // Left: the ramp, without a lost or repeated sample, at full scale.
    const size_t from = firstSound(left);
    ASSERT_LT(from + kRate * 2, left.size()) << "less than 2 s of the ramp recorded";
    const std::vector<int16_t> ramp(left.begin() + static_cast<long>(from), left.end());
    EXPECT_EQ(firstRampBreak(ramp), -1);
    EXPECT_EQ(recs["Left"][0].d.peakvalue, 32767);
    // Right: the tone and its level, in the file and the descriptor.
    const std::vector<int16_t> tone(right.begin() + static_cast<long>(from), right.end());
    EXPECT_NEAR(frequency(tone, kRate), 1000.0, 2.0);
    EXPECT_NEAR(peak(tone), 8192, 2);
    EXPECT_NEAR(recs["Right"][0].d.peakvalue, 8192, 2);
    // The mix of each frame and the stereo pair, left in its place.
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(mix[i], left[i] / 2 + right[i] / 2) << i;
        ASSERT_EQ(pair[2 * i], left[i]) << i;
        ASSERT_EQ(pair[2 * i + 1], right[i]) << i;
    }
    // The null device has no mixer and still records (silence).
    for (const char* name : {"NullMix", "NullPair"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(peak(recs[name][0].wav.samples), 0);
    }

    const std::string daily = dailyLog(c);
    for (const char* line :
         {"Audio Devices Enumeration...", "Starting Sound Cards...",
          "Card 0: PulseAudio Sound Server, pulse, stereo, 48000 Hz, 16000-byte blocks, 1 mixer line",
          "Card 1: ", "no mixer", "Record started: Mix", "Record started: NullPair", "KORD Closed."})
        EXPECT_NE(daily.find(line), std::string::npos) << line << "\n" << daily;
    EXPECT_EQ(daily.find("Overrun"), std::string::npos) << daily;
    // Its own settings and scheduler files, the shared format file.
    EXPECT_TRUE(fs::exists(c.basepath + "configds.xml"));
    EXPECT_TRUE(fs::exists(c.basepath + "schedulerds.xml"));
    EXPECT_FALSE(fs::exists(c.basepath + "config.xml"));
    EXPECT_TRUE(fs::exists(c.basepath + "format.dat"));
}

// The sound server goes away while two channels record: the log says so, the
// open files are finished with what was captured, and once the server is back
// the channels record into new files by themselves.
TEST(KordwdmEndToEnd, ADeviceThatGoesAwayHasItsFilesFinishedAndRecordsAgainWhenBack) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    PulseServer pulse(kRate);
    ASSERT_TRUE(pulse.ready());
    prepareSettings(root + "/rec", {{"Left", 0, 0, false}, {"Pair", 0, 0, true}});
    std::map<std::string, std::string> env = pulse.clientEnv();
    env["XDG_DATA_HOME"] = root;
    env["KORD_CAPTURE_DEVICES"] = "pulse";
    const std::string out = root + "/kordwdm.out";
    Process rec({KORDWDM, "--headless"}, env, out);
    ASSERT_TRUE(says(out, "KORD System Activated.")) << readText(out);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    pulse.stop();
    ASSERT_TRUE(says(out, "is unavailable")) << readText(out);
    ASSERT_TRUE(pulse.restart());
    ASSERT_TRUE(says(out, "is back after")) << readText(out);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(30)), 0) << readText(out);

    const std::string said = readText(out);
    EXPECT_NE(said.find("Card 0 (PulseAudio Sound Server) is unavailable: "), std::string::npos) << said;
    EXPECT_NE(said.find("2 open recording(s) finished, retrying every 2 s"), std::string::npos) << said;
    setEdition(Edition::Wdm);
    config c;
    loadconfig(c);
    auto recs = recordings(c.datapath);
    for (const char* name : {"Left", "Pair"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(recs[name].size(), 2u) << said;
        for (const Recorded& r : recs[name]) {
            ASSERT_TRUE(r.wav.ok);
            EXPECT_GT(r.wav.samples.size(), static_cast<size_t>(kRate));  // over 1 s (of mono) each
        }
    }
}

// The sound server is not running when kordwdm starts (a device not plugged
// in yet): the channel set up for it by name waits, null does not take its
// place, and when the device comes the channel records by itself.
TEST(KordwdmEndToEnd, AChannelWaitsForItsDeviceAndRecordsWhenItComes) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    PulseServer pulse(kRate);
    ASSERT_TRUE(pulse.ready());
    pulse.stop();
    prepareSettings(root + "/rec", {{"Mic", 0, 0, false}});
    config c;
    loadconfig(c);
    c.channels[0].cardname = "PulseAudio Sound Server";
    saveconfig(c);
    std::map<std::string, std::string> env = pulse.clientEnv();
    env["XDG_DATA_HOME"] = root;
    env["KORD_CAPTURE_DEVICES"] = "null pulse";
    const std::string out = root + "/kordwdm.out";
    Process rec({KORDWDM, "--headless"}, env, out);
    ASSERT_TRUE(says(out, "KORD System Activated.")) << readText(out);
    EXPECT_NE(readText(out).find("Sound card not exist for channel: Mic (card missing: PulseAudio Sound Server)"),
              std::string::npos)
        << readText(out);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(readText(out).find("Record started"), std::string::npos) << readText(out);
    ASSERT_TRUE(pulse.restart());
    ASSERT_TRUE(says(out, "Record started: Mic")) << readText(out);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rec.signal(SIGTERM);
    ASSERT_EQ(rec.wait(std::chrono::seconds(30)), 0) << readText(out);
    const std::string said = readText(out);
    EXPECT_NE(said.find("Card PulseAudio Sound Server is here: channel Mic starts"), std::string::npos) << said;
    auto recs = recordings(c.datapath);
    ASSERT_EQ(recs.size(), 1u) << said;
    ASSERT_EQ(recs["Mic"].size(), 1u) << said;
    EXPECT_TRUE(recs["Mic"][0].wav.ok);
    EXPECT_GT(recs["Mic"][0].wav.samples.size(), static_cast<size_t>(kRate));
    config saved;
    loadconfig(saved);
    EXPECT_EQ(saved.channels[0].cardname, "PulseAudio Sound Server");
    EXPECT_EQ(saved.channels[0].card, 1);
}

// What the operator asks of kordwdm without recording: help, version, the
// card listing (ALSA's null device: no mixer), the settings check.
TEST(KordwdmCommandLine, SaysWhatItIsAndWhatItRecordsFrom) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    struct Invocation {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> said;
    };
    const Invocation cases[] = {
        {{"--help"},
         0,
         {"configds.xml, format.dat", "schedulerds.xml", "KORD_CAPTURE_DEVICES", "arecord -L"}},
        {{"--version"}, 0, {"kordwdm 4."}},
        {{"--bogus"}, 2, {"unknown option --bogus"}},
        {{"--list-cards"},
         0,
         {"card 0: Discard all samples (playback) or generate zero samples (capture) (null), stereo, 44100 "
          "Hz",
          "  input 0: Left Channel", "  input 2: Both Channels as Mono", "  stereo: Left + Right",
          "  no mixer", "not started: nosuchdevice, ALSA call failed: snd_pcm_open"}},
        {{"--check-settings"}, 0, {"configds.xml not found: the defaults apply", "nothing to repair"}},
    };
    for (const Invocation& inv : cases) {
        SCOPED_TRACE(inv.args[0]);
        std::vector<std::string> argv{KORDWDM};
        argv.insert(argv.end(), inv.args.begin(), inv.args.end());
        std::string out;
        const int rc = run(
            argv, &out, {{"XDG_DATA_HOME", root + "/data"}, {"KORD_CAPTURE_DEVICES", "null nosuchdevice"}});
        EXPECT_EQ(rc, inv.exitCode) << out;
        for (const std::string& s : inv.said) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    }
}

// Without a chosen list, the desktop's sound server (the system's default
// capture device while it runs) is card 0, what new settings record from, and
// ALSA's null device, which records only silence, is the last card.
TEST(KordwdmCommandLine, TheRunningSoundServerIsCardZeroAndNullComesLast) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    PulseServer pulse(kRate);
    ASSERT_TRUE(pulse.ready());
    std::map<std::string, std::string> env = pulse.clientEnv();
    env["XDG_DATA_HOME"] = root + "/data";
    std::string out;
    ASSERT_EQ(run({KORDWDM, "--list-cards"}, &out, env), 0) << out;
    EXPECT_EQ(out.find("card 0: PulseAudio Sound Server (pulse)"), 0u) << out;
    const size_t null = out.find("(null), stereo");
    ASSERT_NE(null, std::string::npos) << out;
    EXPECT_EQ(out.find("\ncard ", null), std::string::npos) << "a card after the null device\n" << out;
}

// ALSA's JACK device without a JACK server: it is not started, with a line
// that says why, and the JACK library's own chatter stays out of the output.
TEST(KordwdmCommandLine, TheJackDeviceWithoutAServerIsNotStartedQuietly) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    std::string out;
    const int rc = run({KORDWDM, "--list-cards"}, &out,
                       {{"XDG_DATA_HOME", root + "/data"},
                        {"KORD_CAPTURE_DEVICES", "jack null"},
                        {"JACK_DEFAULT_SERVER", "kordtest-none-" + std::to_string(getpid())},
                        {"JACK_NO_START_SERVER", "1"}});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("not started: JACK Audio Connection Kit"), std::string::npos) << out;
    EXPECT_NE(out.find("card 0: Discard all samples"), std::string::npos) << out;
    EXPECT_EQ(out.find("Cannot connect to server"), std::string::npos) << out;
}

// A device that cannot record at the configured rate (here a PCM whose device
// runs at 8000 Hz only and that has no converter) is not started, with a clear
// line; the next device becomes card 0.
TEST(KordwdmCommandLine, ADeviceThatRefusesTheRateIsNotStartedAndTheOthersAre) {
    AppDataSandbox sandbox;
    const std::string root = sandbox.root();
    fs::create_directories(root + "/home");
    writeText(root + "/home/.asoundrc",
              "pcm.only8k {\n  type plug\n  slave { pcm \"null\" rate 8000 }\n"
              "  rate_converter \"none-installed\"\n}\n");
    std::string out;
    const int rc = run({KORDWDM, "--list-cards"}, &out,
                       {{"HOME", root + "/home"},
                        {"XDG_DATA_HOME", root + "/data"},
                        {"KORD_CAPTURE_DEVICES", "only8k null"}});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("card 0: Discard all samples (playback) or generate zero samples (capture) (null)"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("not started: only8k, ALSA call failed: snd_pcm_hw_params (16-bit stereo at 44100 Hz)"),
        std::string::npos)
        << out;
}
