#include "processing/converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "../codecs/filesizelimit.h"
#include "codecs/codecs.h"
#include "mp3options.h"
#include "recording/kordfile.h"
#include "process.h"
#include "recordingfixture.h"
#include "signal_analysis.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

opt mp3(int mode, int bitrate, int vbrmax = 0, int avg = 5, int quality = 5) {
    return test::mp3Options(mode, bitrate, vbrmax, avg, quality, false);
}

fWaveFormat pcmTarget(int rate, int channels) {
    fWaveFormat f{};
    pcmformat(rate, channels, 16, f);
    return f;
}

// What a player gets from `path`: its samples as 16-bit PCM, decoded by
// FFmpeg at the file's own rate.
std::vector<int16_t> decoded(const std::string& path) {
    const std::string raw = path + ".raw";
    EXPECT_EQ(test::run({"ffmpeg", "-v", "error", "-y", "-i", path, "-f", "s16le", raw}), 0) << path;
    std::vector<uint8_t> bytes = test::readFile(raw);
    fs::remove(raw);
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        cfg.samplerate = 5;  // 44100 Hz: the bit-rate lists of the high rates
        cfg.normalize = false;
        // Descriptors and recordings side by side, in folders the recorder owns.
        cfg.datapath = dir.path();
        cfg.outpath = dir.path();
        conv.setReporter([this](const Notice& n) { notices.push_back(n); });
    }
    std::string wav(const std::string& name) const { return dir / (name + ".wav"); }
    // One PCM-to-PCM job on given samples; returns the converted samples.
    std::vector<int16_t> convertPcm(const std::vector<int16_t>& in, int channels, int targetChannels,
                                    int peak) {
        KORDdata d = test::wavDescriptor(wav("pcm"), 8000, pcmTarget(8000, targetChannels));
        d.peakvalue = peak;
        test::writeWav(wav("pcm"), 8000, channels, in);
        writekordfile(dir / "pcm.kord", d);
        EXPECT_TRUE(conv.compress(dir / "pcm.kord")) << conv.errorstring();
        EXPECT_FALSE(fs::exists(dir / "pcm.wave"));
        return test::wavSamples(wav("pcm"));
    }

    test::AppDataSandbox sandbox;
    test::CfgScope cfgScope;
    test::TempDir dir;
    TConverter conv;
    std::vector<Notice> notices;
};

}  // namespace

// MP3 output as a player sees it: mode, bit rate, channels, duration.
TEST_F(ConverterTest, Mp3OutputMatchesTheDescriptor) {
    struct Case {
        const char* name;
        int rate, channels;
        opt o;
        const char* bitRate;  // nullptr: variable
    } cases[] = {
        {"cbr 128 mono", 44100, 1, mp3(0, 5), "128000"},
        {"cbr 64 stereo 22050", 22050, 2, mp3(0, 9), "64000"},
        {"vbr stereo", 44100, 2, mp3(1, 13, 0, 5, 5), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KORDdata d = test::mp3Descriptor(wav(c.name), c.rate, c.o);
        std::string kord = test::makeRecording(dir.path(), c.name, d, c.channels, 3.0);
        ASSERT_TRUE(conv.compress(kord)) << conv.errorstring();
        const std::string out = dir / (std::string(c.name) + ".mp3");
        EXPECT_EQ(conv.fpath(), out);
        EXPECT_EQ(conv.errorstring(), "");
        EXPECT_FALSE(fs::exists(wav(c.name)));
        KORDdata back = test::readDescriptor(kord);
        EXPECT_EQ(back.status, kStatusFinal);
        EXPECT_EQ(filePath(back), out);
        auto p = test::probe(out);
        EXPECT_EQ(p["codec_name"], "mp3");
        EXPECT_EQ(p["channels"], std::to_string(c.channels));
        EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
        if (c.bitRate) {
            EXPECT_EQ(p["bit_rate"], c.bitRate);
        }
        EXPECT_NEAR(std::stod(p["duration"]), 3.0, 0.1);
    }
    EXPECT_TRUE(notices.empty());
}

// FLAC is lossless: what a decoder gets back is, sample for sample, what was
// recorded, at every compression level, for counting ramps (every value in
// turn) and for noise (which no predictor shortens), in lengths that end in
// the middle of an encoder block.
TEST_F(ConverterTest, FlacDecodesToExactlyTheRecordedSamples) {
    std::mt19937 random(31);
    auto noise = [&](size_t n) {
        std::vector<int16_t> v(n);
        for (int16_t& x : v) x = static_cast<int16_t>(static_cast<int>(random() % 65536) - 32768);
        return v;
    };
    auto ramp = [](size_t n) {
        std::vector<int16_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<uint16_t>(i * 7));
        return v;
    };
    struct Case {
        const char* name;
        int rate, channels, level;
        std::vector<int16_t> samples;
    } cases[] = {
        {"ramp mono 8000 level 0", 8000, 1, 0, ramp(70001)},
        {"noise mono 44100 level 5", 44100, 1, 5, noise(44100 + 17)},
        {"ramp stereo 48000 level 8", 48000, 2, 8, ramp(2 * 65536 + 2 * 3)},
        {"noise stereo 22050 level 5", 22050, 2, 5, noise(2 * 12345)},
        {"one frame stereo", 16000, 2, 5, {-32768, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KORDdata d = test::fileDescriptor(wav(c.name), c.rate, Codec::Flac, c.level);
        test::writeWav(wav(c.name), c.rate, c.channels, c.samples);
        const std::string kord = dir / (std::string(c.name) + ".kord");
        writekordfile(kord, d);
        ASSERT_TRUE(conv.compress(kord)) << conv.errorstring();
        const std::string out = dir / (std::string(c.name) + ".flac");
        EXPECT_EQ(conv.fpath(), out);
        EXPECT_FALSE(fs::exists(wav(c.name)));
        const KORDdata back = test::readDescriptor(kord);
        EXPECT_EQ(back.status, kStatusFinal);
        EXPECT_EQ(filePath(back), out);
        auto p = test::probe(out);
        EXPECT_EQ(p["codec_name"], "flac");
        EXPECT_EQ(p["sample_rate"], std::to_string(c.rate));
        EXPECT_EQ(p["channels"], std::to_string(c.channels));
        const std::vector<int16_t> got = decoded(out);
        ASSERT_EQ(got.size(), c.samples.size());
        EXPECT_TRUE(got == c.samples) << "first difference at sample "
                                      << std::mismatch(got.begin(), got.end(), c.samples.begin()).first - got.begin();
    }
}

// Opus plays at 48 kHz whatever it was fed; the encoder's delay and the
// padding of its last block are cut by the decoder, so the length is the
// recording's, at 48 kHz. Rates the encoder does not take are resampled.
TEST_F(ConverterTest, OpusDecodesToTheRecordedLength) {
    struct Case {
        const char* name;
        int rate, channels, kbps;
        double seconds;
    } cases[] = {
        {"48000 mono 64", 48000, 1, 64, 1.0},
        {"44100 stereo 96", 44100, 2, 96, 2.5},
        {"8000 mono 6", 8000, 1, 6, 1.3},
        {"22050 stereo 510", 22050, 2, 510, 0.77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KORDdata d = test::fileDescriptor(wav(c.name), c.rate, Codec::Opus, 5, c.kbps);
        const std::string kord = test::makeRecording(dir.path(), c.name, d, c.channels, c.seconds);
        const size_t frames = test::wavSamples(wav(c.name)).size() / static_cast<size_t>(c.channels);
        ASSERT_TRUE(conv.compress(kord)) << conv.errorstring();
        const std::string out = dir / (std::string(c.name) + ".opus");
        EXPECT_EQ(conv.fpath(), out);
        EXPECT_FALSE(fs::exists(wav(c.name)));
        EXPECT_EQ(filePath(test::readDescriptor(kord)), out);
        auto p = test::probe(out);
        EXPECT_EQ(p["codec_name"], "opus");
        EXPECT_EQ(p["sample_rate"], "48000");
        EXPECT_EQ(p["channels"], std::to_string(c.channels));
        const std::vector<int16_t> got = decoded(out);
        const double expected = static_cast<double>(frames) * 48000 / c.rate;
        EXPECT_NEAR(static_cast<double>(got.size()) / c.channels, expected, 1.0);
        // The tone came through (the middle, away from the encoder's ramp-in).
        const std::vector<int16_t> left = test::channelOf(got, 0, c.channels);
        EXPECT_NEAR(test::frequency({left.begin() + 4800, left.end() - 4800}, 48000), 440, 5);
        // The bit rate asked for, near enough for a variable-rate coder.
        const double kbps = fs::file_size(out) * 8.0 / c.seconds / 1000;
        EXPECT_LT(kbps, c.kbps * 1.5 + 8);
    }
}

// A codec WAV replaces the recording under its own name.
TEST_F(ConverterTest, CodecWavReplacesTheRecording) {
    fWaveFormat ima{};
    WAVEFORMATEX src = pcmformat(22050, 1, 16);
    ASSERT_EQ(codecs::formatSuggest(nullptr, src, WAVE_FORMAT_IMA_ADPCM, codecs::bytesOf(ima)), codecs::Result::ok);
    KORDdata d = test::wavDescriptor(wav("ima"), 22050, ima);
    std::string kord = test::makeRecording(dir.path(), "ima", d, 1, 2.0);
    ASSERT_TRUE(conv.compress(kord)) << conv.errorstring();
    EXPECT_EQ(conv.fpath(), wav("ima"));
    EXPECT_FALSE(fs::exists(dir / "ima.wave"));
    EXPECT_EQ(test::readDescriptor(kord).status, kStatusFinal);
    auto p = test::probe(wav("ima"));
    EXPECT_EQ(p["codec_name"], "adpcm_ima_wav");
    EXPECT_EQ(p["codec_tag"], "0x0011");
    EXPECT_EQ(p["channels"], "1");
    EXPECT_NEAR(std::stod(p["duration"]), 2.0, 0.05);
}

TEST_F(ConverterTest, NormalisesWithTheRecordedPeak) {
    cfg.normalize = true;
    EXPECT_EQ(convertPcm({16384, -16384, 100, 1, 16385, -32768}, 1, 1, 16384),
              (std::vector<int16_t>{32767, -32767, 200, 2, 32767, -32768}));
    EXPECT_EQ(convertPcm({16384, -16384, 100, 1}, 1, 1, 0), (std::vector<int16_t>{16384, -16384, 100, 1}));
}

TEST_F(ConverterTest, AdaptsTheChannelCountToTheTarget) {
    EXPECT_EQ(convertPcm({-3, 3, -3, -3, 5, 4}, 2, 1, 0), (std::vector<int16_t>{0, -2, 4}));
    EXPECT_EQ(convertPcm({7, -8, 9}, 1, 2, 0), (std::vector<int16_t>{7, 7, -8, -8, 9, 9}));
}

// A recording without one frame of audio has nothing to convert: the job is
// refused with one line, and no encoder writes a file of its own framing.
TEST_F(ConverterTest, HeaderOnlyRecordingIsRefusedNotEncoded) {
    struct Case {
        const char* name;
        KORDdata d;
        int channels;
        const char* output;
        size_t extra;  // bytes after the header, less than one frame
    } cases[] = {
        {"wav", test::wavDescriptor(wav("wav"), 8000, pcmTarget(8000, 2)), 1, ".wave", 0},
        {"mp3", test::mp3Descriptor(wav("mp3"), 8000, mp3(0, 5)), 1, ".mp3", 0},
        {"mp3stereo", test::mp3Descriptor(wav("mp3stereo"), 8000, mp3(0, 5)), 2, ".mp3", 3},
        {"flac", test::fileDescriptor(wav("flac"), 8000, Codec::Flac), 2, ".flac", 1},
        {"opus", test::fileDescriptor(wav("opus"), 8000, Codec::Opus), 1, ".opus", 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kord = test::makeRecording(dir.path(), c.name, c.d, c.channels, 0.0);
        if (c.extra) fs::resize_file(wav(c.name), 44 + c.extra);
        const auto source = test::readFile(wav(c.name));
        EXPECT_FALSE(conv.compress(kord));
        EXPECT_EQ(conv.errorstring(), "WaveIn: no audio, the recording holds only its header");
        EXPECT_EQ(test::readDescriptor(kord).status, kStatusFailed);
        EXPECT_EQ(test::readFile(wav(c.name)), source);
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + c.output)));
    }
}

TEST_F(ConverterTest, InvalidDescriptorIsLeftAsItIs) {
    KORDdata d = test::mp3Descriptor(wav("zero"), 8000, mp3(0, 5));
    std::string kord = test::makeRecording(dir.path(), "zero", d, 1, 0.1);
    d.samplerate = 0;
    writekordfile(kord, d);
    auto before = test::readFile(kord);
    EXPECT_FALSE(conv.compress(kord));
    EXPECT_EQ(conv.errorstring(), "Converter: invalid KORD data");
    EXPECT_EQ(test::readFile(kord), before);
    EXPECT_TRUE(fs::exists(wav("zero")));
}

// Every failure keeps the recording; those with a descriptor mark it failed.
TEST_F(ConverterTest, FailuresKeepTheSourceAndMarkTheDescriptor) {
    fWaveFormat unknown = pcmTarget(8000, 1);
    unknown.fx.wFormatTag = 0x7777;
    struct Case {
        const char* name;
        KORDdata d;
        int channels;  // -1: no WAV at all
        std::string error;
    } cases[] = {
        {"nowav", test::mp3Descriptor(wav("nowav"), 8000, mp3(0, 5)), -1, "No such file or directory"},
        {"nochannels", test::mp3Descriptor(wav("nochannels"), 8000, mp3(0, 5)), 0,
         "WaveIn: wrong header, channels: 0 Sampling rate: 8000"},
        {"codec", test::wavDescriptor(wav("codec"), 8000, unknown), 1, ""},
        {"encoder", test::mp3Descriptor(wav("encoder"), -1, mp3(0, 5)), 1, "Can not initialize MP3 encoder"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kord = dir / (std::string(c.name) + ".kord");
        writekordfile(kord, c.d);
        if (c.channels >= 0) test::writeWav(wav(c.name), 8000, c.channels, test::tone(8000, 1, 0.2));
        EXPECT_FALSE(conv.compress(kord));
        if (!c.error.empty()) {
            EXPECT_EQ(conv.errorstring(), c.error);
        } else {
            EXPECT_FALSE(conv.errorstring().empty());  // the writer's own message
        }
        EXPECT_EQ(test::readDescriptor(kord).status, kStatusFailed);
        EXPECT_EQ(filePath(test::readDescriptor(kord)), wav(c.name));
        if (c.channels >= 0) {
            EXPECT_TRUE(fs::exists(wav(c.name)));
        }
    }
    // The encoder that could not start told the user, and left its empty file.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].caption, "MP3 Encoder Error");
    EXPECT_EQ(fs::file_size(dir / "encoder.mp3"), 0u);
    // No descriptor: nothing to mark, no error text (the read logs its own).
    EXPECT_FALSE(conv.compress(dir / "missing.kord"));
    EXPECT_EQ(conv.errorstring(), "");
    EXPECT_FALSE(fs::exists(dir / "missing.kord"));
}

// A full disk under the output: the recording stays and the job fails, with
// the same words whichever encoder met it.
TEST_F(ConverterTest, OutputThatCannotBeWrittenKeepsTheSource) {
    struct Case {
        const char* name;
        KORDdata d;
        const char* output;
    } cases[] = {
        {"fullmp3", test::mp3Descriptor(wav("fullmp3"), 8000, mp3(0, 5)), ".mp3"},
        {"fullwav", test::wavDescriptor(wav("fullwav"), 8000, pcmTarget(8000, 2)), ".wave"},
        {"fullflac", test::fileDescriptor(wav("fullflac"), 8000, Codec::Flac), ".flac"},
        {"fullopus", test::fileDescriptor(wav("fullopus"), 8000, Codec::Opus), ".opus"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kord = test::makeRecording(dir.path(), c.name, c.d, 1, 1.0);
        auto source = test::readFile(wav(c.name));
        bool ok;
        {
            // Room for the descriptor, not for the converted audio.
            test::FileSizeLimit full(2048);
            ok = conv.compress(kord);
        }
        EXPECT_FALSE(ok);
        // Both encoders say it the same way.
        EXPECT_EQ(conv.errorstring().rfind("Failed to write data to file", 0), 0u) << conv.errorstring();
        EXPECT_EQ(test::readFile(wav(c.name)), source);
        EXPECT_EQ(test::readDescriptor(kord).status, kStatusFailed);
    }
}

TEST_F(ConverterTest, CancelledJobKeepsTheSource) {
    KORDdata d = test::mp3Descriptor(wav("long"), 44100, mp3(0, 5));
    std::string kord = test::makeRecording(dir.path(), "long", d, 1, 180.0);
    size_t from = test::logTexts().size();
    bool result = true;
    std::thread worker([&] { result = conv.compress(kord); });
    EXPECT_TRUE(test::pumpUntil([&] { return test::logHas("Compression started for: long", from); }));
    conv.Break();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(conv.errorstring(), "");
    EXPECT_TRUE(fs::exists(wav("long")));
    // Stopped, not failed: still waiting for its conversion, and the part of
    // the MP3 written so far is gone.
    EXPECT_EQ(test::readDescriptor(kord).status, kStatusFinished);
    EXPECT_FALSE(fs::exists(dir / "long.mp3"));
    // The next job is not affected by the request.
    d = test::mp3Descriptor(wav("short"), 8000, mp3(0, 5));
    EXPECT_TRUE(conv.compress(test::makeRecording(dir.path(), "short", d, 1, 0.2)));
}

// The descriptor is updated before the recording gives way: when it cannot be
// written, the job fails, the recording stays whole and no converted file is
// left that no descriptor names.
TEST_F(ConverterTest, DescriptorThatCannotBeWrittenFailsTheJobAndKeepsTheRecording) {
    struct Case {
        const char* name;
        KORDdata d;
        const char* output;
    } cases[] = {
        {"lockedmp3", test::mp3Descriptor(wav("lockedmp3"), 8000, mp3(0, 5)), ".mp3"},
        {"lockedwav", test::wavDescriptor(wav("lockedwav"), 8000, pcmTarget(8000, 2)), ".wave"},
        {"lockedflac", test::fileDescriptor(wav("lockedflac"), 8000, Codec::Flac), ".flac"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kord = test::makeRecording(dir.path(), c.name, c.d, 1, 0.5);
        auto source = test::readFile(wav(c.name));
        auto record = test::readFile(kord);
        // The descriptor is replaced through "<name>.tmp": a folder there makes
        // every write of it fail.
        fs::create_directory(kord + ".tmp");
        EXPECT_FALSE(conv.compress(kord));
        EXPECT_EQ(conv.errorstring(), "KORD file could not be updated: " + kord);
        EXPECT_EQ(test::readFile(wav(c.name)), source);
        EXPECT_EQ(test::readFile(kord), record);
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + c.output)));
    }
}

namespace {

// Makes the recording at `path` a Broadcast WAV: a "bext" chunk after "fmt ".
void addBext(const std::string& path, uint64_t reference) {
    std::vector<uint8_t> bytes = test::readFile(path);
    BextInfo b;
    b.description = "Channel1";
    b.timeReference = reference;
    const std::vector<uint8_t> data = encodeBext(b);
    std::vector<uint8_t> chunk = {'b', 'e', 'x', 't'};
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
    chunk.insert(chunk.end(), data.begin(), data.end());
    bytes.insert(bytes.begin() + 36, chunk.begin(), chunk.end());
    const auto riff = static_cast<uint32_t>(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A tag as ffprobe shows it: of the file (`where` "format") or of its
// stream ("stream": Ogg keeps its comments there).
std::string probedTag(const std::string& path, const std::string& tag, const std::string& where = "format") {
    const std::string cmd = "ffprobe -v error -show_entries " + where + "_tags=" + tag +
                            " -of default=nw=1:nk=1 '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    char line[256] = {};
    if (!p || !fgets(line, sizeof line, p.get())) return {};
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

// A Broadcast WAV's time reference survives conversion: an MP3 carries it in
// an ID3 "TXXX" frame (and still knows its length: the VBR header stays in
// its frame), a codec WAV in its own "bext" chunk at the codec's rate, FLAC
// and Opus as a comment (Opus counting the 48 kHz frames it decodes to).
TEST_F(ConverterTest, ConvertedFilesKeepTheTimeReference) {
    const uint64_t ref = 36000ull * 22050;  // 10:00:00
    fWaveFormat ima{};
    WAVEFORMATEX src = pcmformat(22050, 1, 16);
    ASSERT_EQ(codecs::formatSuggest(nullptr, src, WAVE_FORMAT_IMA_ADPCM, codecs::bytesOf(ima)), codecs::Result::ok);
    struct Case {
        const char* name;
        KORDdata d;
        const char* out;
        uint64_t says = 36000ull * 22050;
    } cases[] = {
        {"cbr", test::mp3Descriptor(wav("cbr"), 22050, mp3(0, 9)), ".mp3"},
        {"vbr", test::mp3Descriptor(wav("vbr"), 22050, mp3(1, 9, 0, 5, 5)), ".mp3"},
        {"ima", test::wavDescriptor(wav("ima"), 22050, ima), ".wav"},
        {"flac", test::fileDescriptor(wav("flac"), 22050, Codec::Flac), ".flac"},
        {"opus", test::fileDescriptor(wav("opus"), 22050, Codec::Opus), ".opus", 36000ull * 48000},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kord = test::makeRecording(dir.path(), c.name, c.d, 1, 2.0);
        addBext(wav(c.name), ref);
        ASSERT_TRUE(conv.compress(kord)) << conv.errorstring();
        ASSERT_TRUE(conv.sourceBext());
        EXPECT_EQ(conv.outputMetadata(44100),
                  (std::vector<std::pair<std::string, std::string>>{{"TIME_REFERENCE", std::to_string(36000ull * 44100)}}));
        const std::string out = dir / (std::string(c.name) + c.out);
        const bool ogg = c.out == std::string(".opus");
        EXPECT_EQ(probedTag(out, c.out == std::string(".mp3") ? "TIME_REFERENCE" : "time_reference",
                            ogg ? "stream" : "format"),
                  std::to_string(c.says));
        EXPECT_NEAR(std::stod(test::probe(out)["duration"]), 2.0, 0.1);
    }
    // A plain recording gives nothing to carry.
    const std::string kord = test::makeRecording(dir.path(), "plain", test::mp3Descriptor(wav("plain"), 22050, mp3(0, 9)), 1, 1.0);
    ASSERT_TRUE(conv.compress(kord)) << conv.errorstring();
    EXPECT_FALSE(conv.sourceBext());
    EXPECT_TRUE(conv.outputMetadata(22050).empty());
    EXPECT_EQ(probedTag(dir / "plain.mp3", "TIME_REFERENCE"), "");
}
