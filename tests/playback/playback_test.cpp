// The player's audio: what the decoder makes of each kind of recording, where
// a seek lands, the files it refuses, and how the stream serves the output and
// the spectrum view.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "playback/audiodecoder.h"
#include "playback/playbackstream.h"
#include "process.h"
#include "recordings.h"
#include "signal_analysis.h"
#include "testsupport.h"

namespace kord {
namespace {

// One second of 440 Hz, then one second of 880 Hz, at 8 kHz.
std::vector<int16_t> twoTones(int channels) {
    std::vector<int16_t> a = test::toneSamples(8000, channels, 1, 440),
                         b = test::toneSamples(8000, channels, 1, 880);
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int16_t> decodeAll(AudioDecoder& d, int maxFrames) {
    std::vector<int16_t> out(static_cast<size_t>(maxFrames * d.channels()));
    int done = 0, got;
    while (done < maxFrames &&
           (got = d.read(out.data() + done * d.channels(), std::min(1000, maxFrames - done))) > 0)
        done += got;
    out.resize(static_cast<size_t>(done * d.channels()));
    return out;
}

std::vector<int16_t> firstChannel(const std::vector<int16_t>& s, int channels) {
    return test::channelOf(s, 0, channels);
}

TEST(AudioDecoder, EveryKindOfRecordingDecodesToItsTone) {
    test::TempDir dir;
    const std::string pcm = dir / "pcm.wav";
    test::writeWavFile(pcm, 8000, 2, twoTones(2));
    struct Case {
        const char* name;
        std::vector<std::string> codec;  // ffmpeg's arguments; none: the PCM file itself
        double lengthTolerance;          // frames: encoders pad to their blocks
        int rate = 8000;                 // what the decoder gives (Opus always plays at 48 kHz)
    };
    const Case cases[] = {
        {"pcm.wav", {}, 0},
        {"alaw.wav", {"-c:a", "pcm_alaw"}, 0},
        {"mulaw.wav", {"-c:a", "pcm_mulaw"}, 0},
        {"ima.wav", {"-c:a", "adpcm_ima_wav"}, 2048},
        {"ms.wav", {"-c:a", "adpcm_ms"}, 2048},
        {"gsm.wav", {"-c:a", "libgsm_ms", "-ac", "1"}, 640},
        {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, 2400},
        {"tone.flac", {"-c:a", "flac"}, 0},
        {"tone.opus", {"-c:a", "libopus", "-b:a", "64k"}, 0, 48000},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        if (!c.codec.empty()) {
            std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y", "-i", pcm};
            argv.insert(argv.end(), c.codec.begin(), c.codec.end());
            argv.push_back(path);
            ASSERT_EQ(test::run(argv), 0) << c.name;
        }
        AudioDecoder d(path);
        EXPECT_EQ(d.rate(), c.rate) << c.name;
        // Frames of the file at 8 kHz, counted at the rate it plays at.
        const auto at = [&](int frames8k) { return frames8k * (c.rate / 8000); };
        // Exact where nothing pads (Opus's encoder delay is not part of its length).
        EXPECT_NEAR(d.durationMs(), 2000, c.lengthTolerance > 0 ? c.lengthTolerance / 8 + 20 : 1) << c.name;
        std::vector<int16_t> s = decodeAll(d, at(40000));
        EXPECT_NEAR(static_cast<double>(s.size()) / d.channels(), at(16000), c.lengthTolerance + 1) << c.name;
        const std::vector<int16_t> left = firstChannel(s, d.channels());
        EXPECT_NEAR(test::frequency({left.begin() + at(2000), left.begin() + at(6000)}, c.rate), 440, 10) << c.name;
        EXPECT_NEAR(test::frequency({left.begin() + at(10000), left.begin() + at(14000)}, c.rate), 880, 15) << c.name;
        // A seek into the second half lands in the second tone, near where asked.
        d.seekMs(1500);
        std::vector<int16_t> after = firstChannel(decodeAll(d, at(2000)), d.channels());
        EXPECT_NEAR(test::frequency(after, c.rate), 880, 15) << c.name;
        EXPECT_NEAR(static_cast<double>(decodeAll(d, at(40000)).size()) / d.channels(), at(2000),
                    c.lengthTolerance + at(200))
            << c.name;
    }
}

TEST(AudioDecoder, FilesThatCannotBePlayedSaySo) {
    test::TempDir dir;
    test::writeWavFile(dir / "empty.wav", 8000, 1, {});
    test::writeWavFile(dir / "three.wav", 8000, 3, std::vector<int16_t>(300));
    {
        // Three channels need the extensible format to be read as three.
        std::vector<std::string> argv = {
            "ffmpeg", "-loglevel", "error",          "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.2",
            "-ac",    "3",         dir / "three.wav"};
        ASSERT_EQ(test::run(argv), 0);
    }
    test::writeText(dir / "noise.mp3", std::string(3000, 'x'));
    struct Case {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        {"empty.wav", "Audio file is empty."},
        {"three.wav", "Invalid number of channels."},
        {"noise.mp3", "Can not open " + dir / "noise.mp3" + ": "},
        {"missing.wav", "Can not open " + dir / "missing.wav" + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            AudioDecoder d(dir / c.name);
            ADD_FAILURE() << c.name << " opened";
        } catch (const std::runtime_error& e) {
            // FFmpeg's own reason follows where the message ends in ": ".
            const std::string what = e.what();
            if (c.message.back() == ' ')
                EXPECT_EQ(what.substr(0, c.message.size()), c.message) << c.name;
            else
                EXPECT_EQ(what, c.message) << c.name;
        }
    }
}

TEST(AudioDecoder, ATruncatedRecordingPlaysWhatIsThere) {
    test::TempDir dir;
    test::writeWavFile(dir / "cut.wav", 8000, 1, twoTones(1));
    std::vector<uint8_t> bytes = test::readFile(dir / "cut.wav");
    bytes.resize(44 + 8000 * 2 / 2);  // half a second of the header's two
    std::ofstream(dir / "cut.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    AudioDecoder d(dir / "cut.wav");
    std::vector<int16_t> s = decodeAll(d, 40000);
    EXPECT_EQ(s.size(), 4000u);
    EXPECT_NEAR(test::frequency(s, 8000), 440, 10);
}

TEST(PlaybackStream, ServesTheOutputInOrderAndKeepsThePlayPointAtHand) {
    test::TempDir dir;
    std::vector<int16_t> ramp(16000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    test::writeWavFile(dir / "ramp.wav", 8000, 1, ramp);
    PlaybackStream s(dir / "ramp.wav");
    EXPECT_EQ(s.durationMs(), 2000);
    std::vector<int16_t> got(3000);
    // Odd byte counts get whole frames only.
    EXPECT_EQ(s.read(reinterpret_cast<char*>(got.data()), 2001), 2000);
    EXPECT_EQ(s.read(reinterpret_cast<char*>(got.data() + 1000), 4000), 4000);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
    EXPECT_EQ(s.readFrame(), 3000);
    // The play point lags behind the output; the spectrum view sees from it
    // on, past what the output took.
    std::vector<uint8_t> at = s.audioAt(2500, 8000);
    ASSERT_EQ(at.size(), 8000u);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(at.data())[0], 2500);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(at.data())[3999], 6499);
    EXPECT_TRUE(s.audioAt(2000, 10).empty()) << "before the play point: let go";
    // The output goes on where it was, untouched by the look ahead.
    EXPECT_EQ(s.read(reinterpret_cast<char*>(got.data()), 2), 2);
    EXPECT_EQ(got[0], 3000);
    // Near the end only what is left; then the end.
    EXPECT_EQ(s.audioAt(15990, 1000).size(), 20u);
    s.seekMs(1500);
    EXPECT_EQ(s.readFrame(), 12000);
    EXPECT_EQ(s.read(reinterpret_cast<char*>(got.data()), 2), 2);
    EXPECT_EQ(got[0], 12000);
    std::vector<char> rest(100000);
    EXPECT_EQ(s.read(rest.data(), 100000), 7998);
    EXPECT_TRUE(s.atEnd());
    EXPECT_EQ(s.read(rest.data(), 100000), 0);
}

// The output reads on its own thread while the spectrum view looks at the
// play point: neither disturbs what the other gets.
TEST(PlaybackStream, TheOutputsThreadAndTheLookAtThePlayPointGoTogether) {
    test::TempDir dir;
    std::vector<int16_t> ramp(30000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    test::writeWavFile(dir / "ramp.wav", 8000, 1, ramp);
    PlaybackStream s(dir / "ramp.wav");
    std::atomic<bool> done{false}, looking{false};
    std::atomic<long> wrong{0};
    std::thread output([&] {
        // Begins once the view is looking, so the two always overlap, however
        // the threads are scheduled.
        while (!looking) std::this_thread::yield();
        int16_t chunk[80];
        int16_t next = 0;
        for (;;) {
            const int64_t n = s.read(reinterpret_cast<char*>(chunk), sizeof chunk);
            if (n == 0) break;
            for (int64_t i = 0; i < n / 2; ++i) wrong += chunk[i] != next++;
        }
        done = true;
    });
    long looks = 0, wrongLooks = 0;
    do {
        const int64_t from = std::max<int64_t>(0, s.readFrame() - 500);
        const std::vector<uint8_t> at = s.audioAt(from, 800);
        const auto* v = reinterpret_cast<const int16_t*>(at.data());
        for (size_t i = 0; i < at.size() / 2; ++i) wrongLooks += v[i] != from + static_cast<int64_t>(i);
        ++looks;
        looking = true;
    } while (!done);
    output.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongLooks, 0);
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(s.atEnd());
}

}  // namespace
}  // namespace kord
