// TACMWriter: buffer sizes, file layout, the fact value, byte counts, errors,
// the last partial buffer at stop, the header kept current while recording
// (also across a killed process), and every offered format read back by
// FFmpeg's own decoder.
#include "recording/acmwriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../codecs/filesizelimit.h"
#include "codecs/codecs.h"
#include "testsupport.h"

using namespace kord;

namespace {

uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return rd16(b, at) | uint32_t{rd16(b, at + 2)} << 16;
}

// The chunks of a WAV file as this writer lays them out.
struct WavLayout {
    uint32_t riffSize = 0;
    std::vector<uint8_t> fmt;
    bool hasFact = false;
    uint32_t fact = 0;
    size_t dataOffset = 0;
    uint32_t dataSize = 0;
    std::vector<std::string> order;
};

WavLayout parseWav(const std::vector<uint8_t>& b) {
    WavLayout w;
    EXPECT_GE(b.size(), 12u);
    if (b.size() < 12) return w;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WAVE");
    w.riffSize = rd32(b, 4);
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
        uint32_t size = rd32(b, at + 4);
        w.order.push_back(id);
        if (id == "fmt ")
            w.fmt.assign(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(at + 8 + size));
        if (id == "fact") {
            w.hasFact = true;
            w.fact = rd32(b, at + 8);
        }
        if (id == "data") {
            w.dataOffset = at + 8;
            w.dataSize = size;
            break;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

fWaveFormat destFormat(std::span<const uint8_t> bytes) {
    fWaveFormat f{};
    std::memcpy(&f, bytes.data(), std::min(bytes.size(), sizeof f));
    return f;
}

fWaveFormat pcmDest(int rate, int channels, int bits) {
    fWaveFormat f;
    pcmformat(rate, channels, bits, f);
    return f;
}

fWaveFormat suggested(uint16_t tag, int rate, int channels) {
    fWaveFormat f{};
    EXPECT_EQ(codecs::formatSuggest(nullptr, pcmformat(rate, channels, 16), tag, codecs::bytesOf(f)),
              codecs::Result::ok);
    return f;
}

// Interleaved 16-bit sine: 440 Hz on the left (or only) channel, 660 Hz on the right.
std::vector<int16_t> sine(size_t frames, int rate, int channels, size_t first = 0) {
    std::vector<int16_t> v;
    v.reserve(frames * channels);
    for (size_t i = first; i < first + frames; ++i)
        for (int c = 0; c < channels; ++c)
            v.push_back(static_cast<int16_t>(16000 * std::sin(2 * M_PI * (c ? 660.0 : 440.0) * i / rate)));
    return v;
}

// Feeds the writer in blocks of an awkward size, as capture periods never
// match the 100 ms buffer.
int64_t feed(TACMWriter& w, const void* data, size_t bytes, size_t block = 3001) {
    int64_t written = 0;
    auto p = static_cast<const uint8_t*>(data);
    for (size_t at = 0; at < bytes; at += block)
        written += w.Write(p + at, static_cast<uint32_t>(std::min(block, bytes - at)));
    return written;
}

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
    }
    return out;
}

bool haveFfmpeg() {
    static const bool have =
        std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
    return have;
}

std::map<std::string, std::string> probe(const std::string& path) {
    std::map<std::string, std::string> m;
    std::string out =
        run("ffprobe -v error -select_streams a:0 -show_entries "
            "stream=codec_tag,sample_rate,channels,duration -of default=noprint_wrappers=1 '" +
            path + "'");
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        std::string line = out.substr(at, nl - at);
        if (size_t eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return m;
}

// Decodes with FFmpeg into interleaved signed 16-bit samples.
std::vector<int16_t> decode(const std::string& path) {
    std::string raw = run("ffmpeg -v error -i '" + path + "' -f s16le -acodec pcm_s16le - 2>/dev/null");
    std::vector<int16_t> v(raw.size() / 2);
    std::memcpy(v.data(), raw.data(), v.size() * 2);
    return v;
}

// Frequency of one channel from its rising crossings, with hysteresis so that
// coding noise near zero does not count; the first and last 20 ms are skipped.
double frequency(const std::vector<int16_t>& s, int channels, int channel, int rate) {
    const size_t frames = s.size() / channels, skip = static_cast<size_t>(rate) / 50;
    if (frames < 3 * skip) return 0;
    int crossings = 0;
    size_t firstCross = 0, lastCross = 0;
    bool low = false;
    for (size_t i = skip; i < frames - skip; ++i) {
        int v = s[i * channels + channel];
        if (v < -3000) low = true;
        if (low && v > 3000) {
            low = false;
            if (crossings++ == 0)
                firstCross = i;
            else
                lastCross = i;
        }
    }
    if (crossings < 3) return 0;
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(lastCross - firstCross);
}

}  // namespace

TEST(ACMWriter, SourceBufferHoldsOneTenthOfASecond) {
    struct Case {
        int rate, channels;
        uint32_t bytes;
    };
    test::TempDir dir;
    for (Case c : {Case{8000, 1, 1600}, Case{44100, 2, 17640}, Case{11025, 1, 2206}}) {
        TACMWriter w(pcmformat(c.rate, c.channels, 16), pcmDest(c.rate, c.channels, 16));
        w.StartRecord(dir / "b.wav");
        EXPECT_EQ(w.SrcBufferSize(), c.bytes) << c.rate;
        EXPECT_EQ(w.DstBufferSize(), c.bytes) << c.rate;
        w.StopRecord();
    }
}

TEST(ACMWriter, BypassWritesTheInputUnchangedWithoutFact) {
    test::TempDir dir;
    TACMWriter w(pcmformat(44100, 2, 16), pcmDest(44100, 2, 16));
    EXPECT_TRUE(w.bypass());
    auto pcm = sine(44100 * 123 / 100, 44100, 2);  // 1.23 s: ends inside a buffer
    w.StartRecord(dir / "same.wav");
    EXPECT_TRUE(w.recordnow());
    feed(w, pcm.data(), pcm.size() * 2);
    w.StopRecord();
    EXPECT_FALSE(w.recordnow());

    auto file = test::readFile(dir / "same.wav");
    WavLayout l = parseWav(file);
    EXPECT_EQ(l.order, (std::vector<std::string>{"fmt ", "data"}));
    EXPECT_FALSE(l.hasFact);
    ASSERT_EQ(l.fmt.size(), 16u);
    WAVEFORMATEX expected = pcmformat(44100, 2, 16);
    EXPECT_EQ(std::memcmp(l.fmt.data(), &expected, 16), 0);
    EXPECT_EQ(l.dataOffset, 44u);  // the canonical header
    ASSERT_EQ(l.dataSize, pcm.size() * 2);
    EXPECT_EQ(l.riffSize, file.size() - 8);
    EXPECT_EQ(std::memcmp(file.data() + 44, pcm.data(), l.dataSize), 0);
    EXPECT_EQ(w.ConvertedSamples(), static_cast<int64_t>(pcm.size() / 2));
}

TEST(ACMWriter, CodecFileCarriesFactWithTheFramesConverted) {
    struct Case {
        const char* what;
        int srcRate;
        fWaveFormat dest;
        size_t frames;
        uint32_t fact;
    };
    const Case cases[] = {
        {"IMA ADPCM, same rate", 8000, suggested(WAVE_FORMAT_IMA_ADPCM, 8000, 1), 12345, 12345},
        {"A-law, same rate", 8000, suggested(WAVE_FORMAT_ALAW, 8000, 1), 8000, 8000},
        // The fact value counts samples at the file's rate.
        {"GSM from 16 kHz", 16000, suggested(WAVE_FORMAT_GSM610, 8000, 1), 16001, 8001},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TACMWriter w(pcmformat(c.srcRate, 1, 16), c.dest);
        EXPECT_FALSE(w.bypass());
        auto pcm = sine(c.frames, c.srcRate, 1);
        w.StartRecord(dir / "codec.wav");
        feed(w, pcm.data(), pcm.size() * 2);
        w.StopRecord();
        EXPECT_EQ(w.ConvertedSamples(), static_cast<int64_t>(c.frames));

        auto file = test::readFile(dir / "codec.wav");
        WavLayout l = parseWav(file);
        EXPECT_EQ(l.order, (std::vector<std::string>{"fmt ", "fact", "data"}));
        codecs::FormatTagDetails td;
        ASSERT_EQ(codecs::formatTagDetails(c.dest.fx.wFormatTag, td), codecs::Result::ok);
        ASSERT_EQ(l.fmt.size(), td.formatSize);
        EXPECT_EQ(std::memcmp(l.fmt.data(), &c.dest, td.formatSize), 0);
        EXPECT_EQ(l.fact, c.fact);
        EXPECT_EQ(l.dataOffset + l.dataSize + (l.dataSize & 1), file.size());
        EXPECT_EQ(l.dataSize % c.dest.fx.nBlockAlign, 0u);
        EXPECT_EQ(l.riffSize, file.size() - 8);
    }
}

TEST(ACMWriter, WriteReturnsTheBytesOfAllConversionsOfTheCall) {
    test::TempDir dir;
    const std::string path = dir / "alaw.wav";
    TACMWriter w(pcmformat(8000, 1, 16), suggested(WAVE_FORMAT_ALAW, 8000, 1));
    auto pcm = sine(2800, 8000, 1);  // 5600 bytes: three and a half buffers
    w.StartRecord(path);
    const auto header = std::filesystem::file_size(path);
    EXPECT_EQ(w.Write(pcm.data(), 5600), 2400);  // three conversions of 800 frames into 800 bytes
    // The converted bytes wait in the write-behind until the next header update.
    EXPECT_EQ(std::filesystem::file_size(path), header);
    EXPECT_EQ(w.Write(pcm.data(), 100), 0);  // still short of a full buffer
    EXPECT_EQ(w.Write(pcm.data(), 700), 800);
    w.StopRecord();
    EXPECT_EQ(w.Write(pcm.data(), 1600), 800);  // not recording: the last call's value, nothing written
    WavLayout l = parseWav(test::readFile(path));
    EXPECT_EQ(l.dataSize, 3200u);
}

TEST(ACMWriter, WriteBeforeStartRecordWritesNothing) {
    test::TempDir dir;
    TACMWriter w(pcmformat(8000, 1, 16), pcmDest(8000, 1, 16));
    auto pcm = sine(1600, 8000, 1);
    EXPECT_EQ(w.Write(pcm.data(), 3200), 0);
    EXPECT_FALSE(w.recordnow());
    w.StopRecord();  // nothing to stop
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ACMWriter, StartWhileRecordingKeepsTheOpenFile) {
    test::TempDir dir;
    TACMWriter w(pcmformat(8000, 1, 16), pcmDest(8000, 1, 16));
    w.StartRecord(dir / "first.wav");
    w.StartRecord(dir / "second.wav");
    EXPECT_EQ(w.myname(), dir / "first.wav");
    EXPECT_FALSE(std::filesystem::exists(dir / "second.wav"));
    w.StopRecord();
}

TEST(ACMWriter, StartFailuresRaiseWithCodeMinusOneAndLeaveNothingOpen) {
    test::TempDir dir;
    fWaveFormat unknown = pcmDest(44100, 1, 16);
    unknown.fx.wFormatTag = 0x55;
    struct Case {
        const char* what;
        WAVEFORMATEX src;
        fWaveFormat dest;
        std::string path;
        const char* message;
    };
    const std::string noStream =
        "Can not open conversion stream. Current codec support only one channel. Please select another codec "
        "at control panel";
    const Case cases[] = {
        {"stereo into the mono-only GSM is mixed down", pcmformat(8000, 2, 16),
         destFormat(codecs::bytesOf(suggested(WAVE_FORMAT_GSM610, 8000, 1))), dir / "gsm.wav", nullptr},
        {"unknown codec", pcmformat(44100, 1, 16), unknown, dir / "mp3.wav", noStream.c_str()},
        {"24-bit source", pcmformat(44100, 1, 24), pcmDest(44100, 1, 16), dir / "24.wav", noStream.c_str()},
        {"missing folder", pcmformat(8000, 1, 16), pcmDest(8000, 1, 16), dir / "no/such/folder.wav",
         "Can not open file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TACMWriter w(c.src, c.dest);
        if (!c.message) {
            EXPECT_NO_THROW(w.StartRecord(c.path));
            w.StopRecord();
            continue;
        }
        try {
            w.StartRecord(c.path);
            ADD_FAILURE() << "no error";
        } catch (const EMakerError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.ErrorCode, -1);
        }
        EXPECT_FALSE(w.recordnow());
        EXPECT_FALSE(std::filesystem::exists(c.path));
        EXPECT_EQ(w.Write("abcd", 4), 0);
    }
}

TEST(ACMWriter, AFullDiskRaisesAndKeepsWhatWasWritten) {
    // The disk fills while the data wait in the write-behind: the failure is
    // raised by the call that hands them out (a later Write after the header
    // update is due, or StopRecord), and the file keeps every whole buffer
    // that fitted, with a header that says so.
    for (bool headerUpdateDue : {false, true}) {
        SCOPED_TRACE(headerUpdateDue ? "raised by Write" : "raised by StopRecord");
        test::SimulatedTime time(CalendarTime{2024, 3, 1, 12, 0, 0, 0});
        test::TempDir dir;
        const std::string path = dir / "full.wav";
        TACMWriter w(pcmformat(8000, 1, 16), pcmDest(8000, 1, 16));
        auto pcm = sine(8000, 8000, 1);
        w.StartRecord(path);
        std::string error;
        {
            test::FileSizeLimit limit(44 + 5000);  // three buffers and a part of the fourth
            try {
                feed(w, pcm.data(), pcm.size() * 2, 1600);
                if (headerUpdateDue) {
                    time.advanceMs(2000);
                    w.Write(pcm.data(), 1000);
                }
                w.StopRecord();
            } catch (const EMakerError& e) {
                error = e.what();
                EXPECT_EQ(e.ErrorCode, -1);
            }
            if (w.recordnow()) {
                try {
                    w.StopRecord();  // finishes the file with what it holds
                } catch (const EMakerError&) {
                }
            }
        }
        EXPECT_EQ(error, "Failed to write data to file");
        auto file = test::readFile(path);
        WavLayout l = parseWav(file);
        ASSERT_EQ(l.dataSize, 4800u);
        EXPECT_EQ(file.size(), 44u + 4800);
        EXPECT_EQ(std::memcmp(file.data() + 44, pcm.data(), 4800), 0);
    }
}

TEST(ACMWriter, SplitFilesTogetherHoldEveryFrame) {
    // A recording split three times at moments that are not on 100 ms
    // boundaries: what waited in the buffer at each stop is in the file.
    struct Case {
        const char* what;
        int srcRate, dstRate;
    };
    test::TempDir dir;
    for (Case c : {Case{"same format", 8000, 8000}, Case{"resampled", 44100, 22050}}) {
        SCOPED_TRACE(c.what);
        const size_t rate = static_cast<size_t>(c.srcRate);
        const size_t splits[] = {rate * 7 / 10 + 13, rate + 7, rate / 3};
        size_t first = 0, total = 0;
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < std::size(splits); ++i) {
            TACMWriter w(pcmformat(c.srcRate, 1, 16), pcmDest(c.dstRate, 1, 16));
            auto pcm = sine(splits[i], c.srcRate, 1, first);
            first += splits[i];
            std::string path = dir / ("part" + std::to_string(i) + ".wav");
            w.StartRecord(path);
            feed(w, pcm.data(), pcm.size() * 2, 320);
            w.StopRecord();
            auto file = test::readFile(path);
            WavLayout l = parseWav(file);
            joined.insert(joined.end(), file.begin() + static_cast<long>(l.dataOffset),
                          file.begin() + static_cast<long>(l.dataOffset + l.dataSize));
            total += splits[i];
        }
        if (c.srcRate == c.dstRate) {
            auto all = sine(total, c.srcRate, 1);
            ASSERT_EQ(joined.size(), all.size() * 2);
            EXPECT_EQ(std::memcmp(joined.data(), all.data(), joined.size()), 0);
        } else {
            const double expected = static_cast<double>(total) * c.dstRate / c.srcRate;
            EXPECT_NEAR(static_cast<double>(joined.size() / 2), expected, 3.0 * std::size(splits));
        }
    }
}

TEST(ACMWriter, HeaderIsBroughtUpToDateEverySecond) {
    test::SimulatedTime time(CalendarTime{2024, 3, 1, 12, 0, 0, 0});
    test::TempDir dir;
    const std::string path = dir / "live.wav";
    TACMWriter w(pcmformat(8000, 1, 16), suggested(WAVE_FORMAT_IMA_ADPCM, 8000, 1));
    w.StartRecord(path);
    auto pcm = sine(800, 8000, 1);
    WavLayout l = parseWav(test::readFile(path));
    EXPECT_EQ(l.dataSize, 0u);
    EXPECT_EQ(l.riffSize, test::readFile(path).size() - 8);
    for (int block = 1; block <= 25; ++block) {
        time.advanceMs(100);  // the block's duration passes while it is captured
        w.Write(pcm.data(), 1600);
        auto file = test::readFile(path);
        l = parseWav(file);
        const uint32_t inFile = static_cast<uint32_t>(file.size() - l.dataOffset);
        if (block % 10 == 0) {
            // A second of simulated time has passed since the last update.
            EXPECT_EQ(l.dataSize, inFile) << block;
            EXPECT_EQ(l.riffSize, file.size() - 8) << block;
            EXPECT_EQ(l.fact, 800u * block) << block;
        } else {
            EXPECT_LE(l.dataSize, inFile) << block;  // at most a second behind
            EXPECT_GE(l.dataSize + 4 * 1024, inFile) << block;
        }
    }
    w.StopRecord();
}

// A PCM file's header never describes more than the file holds, and once a
// second it describes every whole block written.
TEST(ACMWriter, PcmHeaderDescribesWhatReachedTheFileOnceASecond) {
    test::SimulatedTime time(CalendarTime{2024, 3, 1, 12, 0, 0, 0});
    test::TempDir dir;
    const std::string path = dir / "pieces.wav";
    TACMWriter w(pcmformat(48000, 1, 16), pcmDest(48000, 1, 16));
    w.StartRecord(path);
    const auto pcm = sine(4800, 48000, 1);  // 100 ms, 9600 bytes
    for (int block = 1; block <= 30; ++block) {
        time.advanceMs(100);
        w.Write(pcm.data(), 9600);
        const auto file = test::readFile(path);
        const WavLayout l = parseWav(file);
        const size_t inFile = file.size() - l.dataOffset;
        EXPECT_LE(l.dataSize, inFile) << block;  // never ahead of the file
        EXPECT_EQ(l.dataSize % 9600, 0u) << block;
        if (block % 10 == 0) {
            EXPECT_EQ(l.dataSize, inFile / 9600 * 9600) << block;  // every whole block there
        }
        EXPECT_EQ(l.riffSize, l.dataOffset + l.dataSize - 8) << block;
    }
    w.StopRecord();
    const WavLayout l = parseWav(test::readFile(path));
    EXPECT_EQ(l.dataSize, 30u * 9600);
}

// Held audio from the capture side's aligned blocks is written around the
// page cache where the file system allows it: its data chunk then starts
// where its first byte's address says (after a "JUNK" chunk), and the file
// holds every sample in order whatever the phase, the pieces' sizes, a
// second's update in between or a stop that leaves less than a unit.
TEST(ACMWriter, HeldAudioFromAlignedBlocksKeepsEverySampleWhateverItsPhase) {
    test::SimulatedTime time(CalendarTime{2024, 3, 1, 12, 0, 0, 0});
    struct Case {
        const char* what;
        size_t phase;  // bytes past an aligned address of the first sample
        size_t piece;  // bytes of each held write
    } cases[] = {
        {"aligned as the canonical header", 44, 32768},
        {"at an aligned address", 0, 32768},
        {"just past one", 2, 32768},
        {"pieces that end mid-unit", 300, 9600},
    };
    struct HoldCount : HeldAudio {
        int back = 0;
        HoldCount() {
            HeldAudio::back = [](HeldAudio* h) { ++static_cast<HoldCount*>(h)->back; };
            holders = 1;
        }
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::string(c.what) + ".wav");
        constexpr size_t kTotal = 48000 * 2 * 3 + 1234;  // 3 s and a bit, mono 16-bit
        auto* mem = static_cast<uint8_t*>(std::aligned_alloc(4096, kTotal + 8192));
        auto* first = mem + c.phase;
        for (size_t i = 0; i < kTotal / 2; ++i) reinterpret_cast<int16_t*>(first)[i] = static_cast<int16_t>(i * 7);
        HoldCount hold;
        {
            TACMWriter w(pcmformat(48000, 1, 16), pcmDest(48000, 1, 16));
            w.StartRecord(path);
            for (size_t at = 0; at < kTotal; at += c.piece) {
                time.advanceMs(200);
                w.Write(first + at, static_cast<uint32_t>(std::min(c.piece, kTotal - at)), &hold);
                const WavLayout l = parseWav(test::readFile(path));
                EXPECT_LE(l.dataSize, test::readFile(path).size() - l.dataOffset) << "never ahead of the file";
            }
            w.StopRecord();
        }
        EXPECT_EQ(hold.holders.load(), 1) << "every piece let go";
        const auto file = test::readFile(path);
        const WavLayout l = parseWav(file);
        EXPECT_EQ(l.dataSize, kTotal);
        EXPECT_EQ(l.riffSize, file.size() - 8);
        EXPECT_EQ(l.dataOffset % 512, c.phase % 512);
        ASSERT_EQ(file.size(), l.dataOffset + kTotal);
        EXPECT_EQ(std::memcmp(file.data() + l.dataOffset, first, kTotal), 0);
        std::free(mem);
    }
}

// A writing process killed at a random moment leaves a file that readers
// open, holding all but (at most) the last second of what was written.
TEST(ACMWriter, KilledWriterLeavesAReadableFile) {
    struct Case {
        const char* what;
        fWaveFormat dest;
    };
    const Case cases[] = {
        {"PCM", pcmDest(8000, 1, 16)},
        {"IMA ADPCM", suggested(WAVE_FORMAT_IMA_ADPCM, 8000, 1)},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::string(c.what) + ".wav");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each 100 ms block advances the writer's clock by 100 ms.
            close(report[0]);
            ManualClock clock;
            setClock(&clock);
            try {
                TACMWriter w(pcmformat(8000, 1, 16), c.dest);
                w.StartRecord(path);
                for (int32_t block = 0; block < 6000; ++block) {
                    auto pcm = sine(800, 8000, 1, static_cast<size_t>(block) * 800);
                    w.Write(pcm.data(), 1600);
                    clock.advance(std::chrono::milliseconds(100));
                    if (write(report[1], &block, sizeof block) != sizeof block) _exit(3);
                }
            } catch (...) {
                _exit(2);
            }
            pause();
            _exit(0);
        }
        close(report[1]);
        int32_t done = -1;
        while (done < 30 && read(report[0], &done, sizeof done) == sizeof done) {
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(report[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed";
        ASSERT_GE(done, 30);

        auto file = test::readFile(path);
        WavLayout l = parseWav(file);
        const size_t inFile = file.size() - l.dataOffset;
        ASSERT_LE(l.dataSize, inFile);
        // At most a second of audio is not described, plus a codec block held
        // in the stream and the part of a write the write-behind had handed
        // out only up to a page boundary when the header was last updated.
        const double bytesPerSecond = c.dest.fx.nAvgBytesPerSec;
        EXPECT_GE(static_cast<double>(l.dataSize), static_cast<double>(inFile) - bytesPerSecond - 512 - 4096);
        EXPECT_GT(l.dataSize, 0u);
        if (c.dest.fx.wFormatTag == WAVE_FORMAT_PCM) {
            auto expected = sine(l.dataSize / 2, 8000, 1);
            EXPECT_EQ(std::memcmp(file.data() + l.dataOffset, expected.data(), l.dataSize), 0);
        } else {
            EXPECT_EQ(l.dataSize % c.dest.fx.nBlockAlign, 0u);
            EXPECT_NEAR(l.fact, l.dataSize / 256.0 * 505, 505);
        }
        if (!haveFfmpeg()) continue;
        auto decoded = decode(path);
        const double seconds = static_cast<double>(decoded.size()) / 8000;
        EXPECT_NEAR(seconds, l.dataSize / bytesPerSecond, 0.07);
        EXPECT_NEAR(frequency(decoded, 1, 0, 8000), 440.0, 440.0 * 0.02);
    }
}

// Every format the codec manager offers, written from a 16-bit source at
// 44.1 kHz with the format's channel count, read back by FFmpeg.
struct Offered {
    std::string name;
    std::vector<uint8_t> format;
    friend void PrintTo(const Offered& o, std::ostream* os) { *os << o.name; }
};

class OfferedFormat : public ::testing::TestWithParam<Offered> {};

std::vector<Offered> offeredFormats() {
    std::vector<Offered> all;
    codecs::driverEnum([&](codecs::DriverId id) {
        codecs::HDriver h = nullptr;
        if (codecs::driverOpen(id, h) != codecs::Result::ok) return true;
        codecs::formatTagEnum(h, [&](const codecs::FormatTagDetails& tag) {
            codecs::formatEnum(h, tag.formatTag, [&](std::span<const uint8_t> f) {
                std::vector<uint8_t> bytes(f.begin(), f.end());
                all.push_back({"tag" + std::to_string(rd16(bytes, 0)) + "_" + std::to_string(rd32(bytes, 4)) +
                                   "Hz_" + std::to_string(rd16(bytes, 14)) + "bit_" +
                                   std::to_string(rd16(bytes, 2)) + "ch",
                               bytes});
                return true;
            });
            return true;
        });
        codecs::driverClose(h);
        return true;
    });
    return all;
}

TEST_P(OfferedFormat, IsReadBackByFfmpeg) {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const std::vector<uint8_t>& format = GetParam().format;
    const fWaveFormat dest = destFormat(format);
    const int rate = static_cast<int>(dest.fx.nSamplesPerSec), channels = dest.fx.nChannels;
    const int srcRate = 44100;
    const size_t frames = srcRate / 2;  // half a second
    test::TempDir dir;
    const std::string path = dir / "offered.wav";
    TACMWriter w(pcmformat(srcRate, channels, 16), dest);
    auto pcm = sine(frames, srcRate, channels);
    w.StartRecord(path);
    feed(w, pcm.data(), pcm.size() * 2);
    w.StopRecord();

    const uint32_t blockFrames =
        dest.fx.wFormatTag == WAVE_FORMAT_PCM || dest.fx.cbSize < 2 ? 1 : rd16(format, 18);
    const double expectedFrames = static_cast<double>(frames) * rate / srcRate;
    auto info = probe(path);
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%04x", dest.fx.wFormatTag);
    EXPECT_EQ(info["codec_tag"], tag);
    EXPECT_EQ(info["sample_rate"], std::to_string(rate));
    EXPECT_EQ(info["channels"], std::to_string(channels));
    EXPECT_NEAR(std::stod(info["duration"]) * rate, expectedFrames, blockFrames + 2.0);

    auto decoded = decode(path);
    const double decodedFrames = static_cast<double>(decoded.size()) / channels;
    EXPECT_GE(decodedFrames, expectedFrames - 2);
    EXPECT_LE(decodedFrames, expectedFrames + blockFrames + 2);
    for (int ch = 0; ch < channels; ++ch)
        EXPECT_NEAR(frequency(decoded, channels, ch, rate), ch ? 660.0 : 440.0, 440 * 0.02)
            << "channel " << ch;

    if (w.bypass()) {
        // Same PCM format: FFmpeg's samples are exactly the ones written.
        ASSERT_EQ(decoded.size(), pcm.size());
        EXPECT_EQ(decoded, pcm);
    }
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, OfferedFormat, ::testing::ValuesIn(offeredFormats()),
                         [](const ::testing::TestParamInfo<Offered>& p) { return p.param.name; });
