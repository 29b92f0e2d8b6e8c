/*
 * Tests the MP3 writer and the encoder interface it drives. MP3writer::makeConfig builds a
 * TBECONFIG record from the channel count, the rate and the options. It also reads the configured
 * rate index in cfg, which ConfiguredRate sets and then restores around each case. A writer is
 * given a .wav path and writes the same name with .mp3; encode feeds it PCM, and close() completes
 * the file. Errors go to the optional notice callback, lastError and fileError. The stream tests
 * check the output by reading the first MPEG frame header and looking for a Xing or Info header.
 */
#include "recording/mp3writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "mp3options.h"
#include "testsupport.h"

using namespace kord;

namespace {

// Sets the configured sample rate (by Hz) for the bit-rate lists, and restores it.
class ConfiguredRate {
public:
    // cfg.samplerate holds an index into ratetable, not Hz; a rate that is not in the table leaves
    // it unchanged.
    explicit ConfiguredRate(int hz) : saved_(cfg.samplerate) {
        for (size_t i = 0; i < ratetable.size(); ++i)
            if (ratetable[i] == hz) cfg.samplerate = static_cast<int32_t>(i);
    }
    // Restoring the saved index keeps one case's rate from leaking into the next.
    ~ConfiguredRate() { cfg.samplerate = saved_; }

private:
    int32_t saved_;
};

std::vector<int16_t> sine(int rate, int channels, double seconds) {
    // i / channels is integer division, so both samples of a stereo frame hold the same value of a
    // 440 Hz tone at amplitude 12000.
    std::vector<int16_t> v(static_cast<size_t>(rate * seconds) * channels);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * double(i / channels) / rate));
    return v;
}

// Encodes `pcm` in converter-sized blocks of 8192 bytes.
void encode(MP3writer& w, const std::vector<int16_t>& pcm) {
    const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
    size_t bytes = pcm.size() * 2;
    // The last block is shorter when the byte count is not a multiple of 8192. For example, 2 s of
    // 22050 Hz stereo is 176400 bytes: 21 full blocks, then one of 4368 bytes.
    for (size_t at = 0; at < bytes; at += 8192)
        w.write(p + at, static_cast<int>(std::min<size_t>(8192, bytes - at)));
}

struct FrameHeader {
    int versionBits;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    bool crc;
    int bitrateIndex;
    int mode;  // 0 stereo, 1 joint, 2 dual, 3 mono
    bool original;
};

// Decodes the standard MPEG audio frame header at offset 0. The sync bits come first, and a clear
// protection bit means a CRC is present. The bit-rate index is the high nibble of byte 2, the mode
// is the top two bits of byte 3, and 0x04 in byte 3 is the original flag.
FrameHeader firstFrame(const std::vector<uint8_t>& f) {
    EXPECT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1] & 0xE0, 0xE0);
    return {(f[1] >> 3) & 3, (f[1] & 1) == 0, f[2] >> 4, f[3] >> 6, (f[3] & 4) != 0};
}

bool contains(const std::vector<uint8_t>& f, size_t limit, const char* tag) {
    // Searches only the first limit bytes, clamped to the file size so that a short file is never
    // read past its end.
    auto end = f.begin() + static_cast<long>(std::min(limit, f.size()));
    return std::search(f.begin(), end, tag, tag + 4) != end;
}

}  // namespace

// The four worked examples of the configuration record, field by field.
TEST(MP3Config, FieldsFollowModeRateAndIndexes) {
    {
        ConfiguredRate r(44100);
        BeEncoderConfig c = MP3writer::makeConfig(1, 44100, test::mp3Options(0, 5)).format.LHV1;
        EXPECT_EQ(c.nMode, 3);
        EXPECT_EQ(c.dwBitrate, 128u);
        EXPECT_EQ(c.dwMpegVersion, 1u);
        EXPECT_EQ(c.nPreset, 12);
        EXPECT_EQ(c.bEnableVBR, 0);
        EXPECT_EQ(c.nVbrMethod, -1);
        EXPECT_EQ(c.bWriteVBRHeader, 0);
        EXPECT_EQ(c.dwVbrAbr_bps, 0u);
    }
    {
        ConfiguredRate r(22050);
        // Stereo gives mode 0, and 22050 Hz is an MPEG-2 rate, so the version is 0. The VBR
        // options turn on VBR and its header and leave the preset off.
        BeEncoderConfig c = MP3writer::makeConfig(2, 22050, test::mp3Options(1, 8, 2, 5, 6)).format.LHV1;
        EXPECT_EQ(c.nMode, 0);
        EXPECT_EQ(c.dwBitrate, 48u);
        EXPECT_EQ(c.dwMaxBitrate, 128u);
        EXPECT_EQ(c.nVBRQuality, 2);
        EXPECT_EQ(c.bWriteVBRHeader, -1);
        EXPECT_EQ(c.bEnableVBR, -1);
        EXPECT_EQ(c.nVbrMethod, 0);
        EXPECT_EQ(c.nPreset, -1);
        EXPECT_EQ(c.dwMpegVersion, 0u);
    }
    {
        ConfiguredRate r(48000);
        // ABR options select method 4, with the target expressed in bits per second.
        BeEncoderConfig c = MP3writer::makeConfig(2, 48000, test::mp3Options(2, 5, 0, 4)).format.LHV1;
        EXPECT_EQ(c.dwVbrAbr_bps, 160000u);
        EXPECT_EQ(c.nVbrMethod, 4);
        EXPECT_EQ(c.nPreset, 11);
        EXPECT_EQ(c.bEnableVBR, -1);
        EXPECT_EQ(c.bWriteVBRHeader, 0);
    }
    {
        ConfiguredRate r(8000);
        EXPECT_EQ(MP3writer::makeConfig(1, 8000, test::mp3Options(0, 0)).format.LHV1.dwBitrate, 128u);
    }
}

TEST(MP3Config, FixedFieldsAndUnlistedBytes) {
    ConfiguredRate r(44100);
    // The options built with false give a bCRC of 0; the last line shows that the default options
    // set it.
    TBECONFIG full = MP3writer::makeConfig(2, 44100, test::mp3Options(0, 5, 0, 5, 9, false));
    const BeEncoderConfig& c = full.format.LHV1;
    EXPECT_EQ(full.dwConfig, 256u);
    EXPECT_EQ(c.dwStructVersion, 1u);
    EXPECT_EQ(c.dwStructSize, 331u);
    EXPECT_EQ(c.dwSampleRate, 44100u);
    EXPECT_EQ(c.dwReSampleRate, 0u);
    EXPECT_EQ(c.bCRC, 0);
    EXPECT_EQ(c.bOriginal, -1);
    EXPECT_EQ(c.bPrivate | c.bCopyright | c.bNoRes | c.bStrictIso, 0);
    EXPECT_EQ(c.nVBRQuality, -1);  // top of the quality bar
    EXPECT_EQ(c.nQuality, 5);
    for (uint8_t b : c.btReserved) ASSERT_EQ(b, 0);
    EXPECT_EQ(MP3writer::makeConfig(2, 44100, test::mp3Options(0, 5)).format.LHV1.bCRC, -1);
}

TEST(EncoderInterface, RefusesOtherRecordForms) {
    ConfiguredRate r(44100);
    TBECONFIG c = MP3writer::makeConfig(1, 44100, test::mp3Options(0, 5));
    // Only the LAME form of the record is accepted. Any other dwConfig is refused, and the stream
    // handle stays null.
    c.dwConfig = 0;
    uint32_t samples = 0, bytes = 0;
    HBE_STREAM s = nullptr;
    EXPECT_EQ(beInitStream(&c, &samples, &bytes, &s), BE_ERR_INVALID_FORMAT);
    EXPECT_EQ(s, nullptr);
    c.dwConfig = BE_CONFIG_LAME;
    ASSERT_EQ(beInitStream(&c, &samples, &bytes, &s), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(samples, 1152u);  // one MPEG-1 frame of one channel
    // The reported output size must hold at least the encoder's bound for one input chunk.
    EXPECT_GE(bytes, beOutputBound(samples));
    EXPECT_EQ(beCloseStream(s), BE_ERR_SUCCESSFUL);
}

// What each mode puts into the stream: version, mode, rate, CRC, original bit,
// and whether a header frame comes first.
TEST(MP3Writer, StreamCarriesTheConfiguredFrames) {
    struct Case {
        const char* name;
        int rate, channels;
        opt o;
        int versionBits, mode, bitrateIndex;  // bitrateIndex -1: not checked
        bool crc;
        const char* headerTag;  // nullptr: none expected
    };
    // Version bits are 3 at 44100 and 48000 Hz and 2 at 22050 Hz. Only the VBR case expects a
    // header frame, and only the case built with false expects no CRC.
    const Case cases[] = {
        {"cbr mono 44100", 44100, 1, test::mp3Options(0, 5), 3, 3, 9, true, nullptr},
        {"cbr stereo 22050", 22050, 2, test::mp3Options(0, 2, 0, 5, 5, false), 2, 0, 12, false, nullptr},
        {"vbr stereo 22050", 22050, 2, test::mp3Options(1, 8, 2, 5, 6), 2, 0, -1, true, "Xing"},
        {"abr mono 48000", 48000, 1, test::mp3Options(2, 9, 0, 4), 3, 3, -1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfiguredRate r(c.rate);
        test::TempDir dir;
        std::vector<Notice> notices;
        MP3writer w(dir / "take.wav", c.channels, c.rate, c.o,
                    [&](const Notice& n) { notices.push_back(n); });
        ASSERT_TRUE(w.isValid());
        EXPECT_EQ(w.fileName(), dir / "take.mp3");
        encode(w, sine(c.rate, c.channels, 2.0));
        EXPECT_TRUE(w.close());
        // No notice means that neither the encoder nor the file reported an error.
        EXPECT_TRUE(notices.empty());
        auto f = test::readFile(dir / "take.mp3");
        ASSERT_GT(f.size(), 1000u);
        FrameHeader h = firstFrame(f);
        EXPECT_EQ(h.versionBits, c.versionBits);
        EXPECT_EQ(h.mode, c.mode);
        EXPECT_EQ(h.crc, c.crc);
        EXPECT_TRUE(h.original);
        if (c.bitrateIndex >= 0) {
            EXPECT_EQ(h.bitrateIndex, c.bitrateIndex);
        }
        bool tagged = contains(f, 200, "Xing") || contains(f, 200, "Info");
        EXPECT_EQ(tagged, c.headerTag != nullptr);
        // The file must start with a frame, not an ID3 tag.
        EXPECT_FALSE(contains(f, 3, "ID3"));
    }
}

// The header frame of a VBR file is completed at close: it counts the frames.
TEST(MP3Writer, VbrHeaderIsCompletedAfterEncoding) {
    ConfiguredRate r(44100);
    test::TempDir dir;
    MP3writer w(dir / "v.wav", 1, 44100, test::mp3Options(1, 13, 0, 5, 5));
    ASSERT_TRUE(w.isValid());
    encode(w, sine(44100, 1, 3.0));
    ASSERT_TRUE(w.close());
    auto f = test::readFile(dir / "v.mp3");
    // The Xing tag must lie within the first 200 bytes.
    auto at = std::search(f.begin(), f.begin() + 200, "Xing", "Xing" + 4);
    ASSERT_NE(at, f.begin() + 200);
    size_t pos = static_cast<size_t>(at - f.begin());
    uint32_t flags = (f[pos + 4] << 24) | (f[pos + 5] << 16) | (f[pos + 6] << 8) | f[pos + 7];
    ASSERT_TRUE(flags & 1);  // frame count present
    // Flags and frame count follow the tag as big-endian 32-bit values. For example, 3 s at 44100
    // Hz is 132300 samples, about 114.8 frames of 1152, so at least 114 frames are counted.
    uint32_t frames = (f[pos + 8] << 24) | (f[pos + 9] << 16) | (f[pos + 10] << 8) | f[pos + 11];
    // 3 s at 1152 samples per frame, plus the encoder's padding frames.
    EXPECT_GE(frames, 114u);
    EXPECT_LE(frames, 120u);
}

TEST(MP3Writer, ChunkWithoutOutputWritesNothing) {
    ConfiguredRate r(44100);
    test::TempDir dir;
    MP3writer w(dir / "s.wav", 2, 44100, test::mp3Options(0, 5));
    ASSERT_TRUE(w.isValid());
    std::vector<int16_t> few(200, 0);
    // 200 stereo samples are 100 frames, fewer than one 1152-sample frame, so the encoder yields
    // nothing. write returns -1, lastError stays successful, and the file stays empty.
    EXPECT_EQ(w.write(few.data(), 400), -1);
    EXPECT_EQ(w.lastError(), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(std::filesystem::file_size(dir / "s.mp3"), 0u);
    // A write far larger than one encoder chunk is taken in pieces.
    auto big = sine(44100, 2, 1.0);
    EXPECT_GT(w.write(big.data(), static_cast<int>(big.size() * 2)), 0);
}

TEST(MP3Writer, StreamThatCannotOpenIsReportedAndLeavesAnEmptyFile) {
    ConfiguredRate r(44100);
    test::TempDir dir;
    std::vector<Notice> notices;
    // A sample rate of 0 keeps the stream from opening, which is reported as a single error
    // notice.
    MP3writer w(dir / "bad.wav", 1, 0, test::mp3Options(0, 5),
                [&](const Notice& n) { notices.push_back(n); });
    EXPECT_FALSE(w.isValid());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].caption, "MP3 Encoder Error");
    EXPECT_EQ(notices[0].text, "Error opening encoding stream");
    EXPECT_EQ(notices[0].kind, NoticeKind::Error);
    int16_t s[4] = {};
    // A writer whose stream never opened returns -1 from write.
    EXPECT_EQ(w.write(s, sizeof s), -1);
    w.close();
    // The .mp3 file exists but is empty, even though no stream opened.
    ASSERT_TRUE(std::filesystem::exists(dir / "bad.mp3"));
    EXPECT_EQ(std::filesystem::file_size(dir / "bad.mp3"), 0u);
}

// The file is what the converter trusts before deleting the source: a file
// that cannot be created makes close() fail with the reason.
TEST(MP3Writer, FileThatCannotBeCreatedFailsTheClose) {
    ConfiguredRate r(44100);
    test::TempDir dir;
    MP3writer w(dir / "missing/folder/x.wav", 1, 44100, test::mp3Options(0, 5));
    // isValid reflects only the encoder stream; the missing folder shows up when close() runs.
    ASSERT_TRUE(w.isValid());
    encode(w, sine(44100, 1, 0.5));
    EXPECT_FALSE(w.close());
    // fileError begins with a fixed prefix, followed by the reason.
    EXPECT_EQ(w.fileError().rfind("Can not open file: ", 0), 0u) << w.fileError();
}
