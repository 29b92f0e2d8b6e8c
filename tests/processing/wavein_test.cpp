/*
 * Tests TWavein, a WAV reader: the PCM format it builds from the header, reads that start at the
 * data chunk and return 0 at the end, and the error text for a file it cannot use. Each test first
 * writes its file into a TempDir, then opens it.
 */
#include "processing/wavein.h"

#include <gtest/gtest.h>

#include "recordingfixture.h"
#include "testsupport.h"

using namespace kord;

TEST(Wavein, BuildsThePcmFormatAndReadsFromByte44) {
    test::TempDir dir;
    test::writeWav(dir / "a.wav", 22050, 2, {1, 2, 3, 4, 5, 6});
    TWavein w(dir / "a.wav");
    ASSERT_TRUE(w.valid());
    WAVEFORMATEX f{};
    w.GetHeader(f);
    EXPECT_EQ(f.wFormatTag, 1);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    // 22050 frames a second times a block of 2 channels by 2 bytes gives 88200.
    EXPECT_EQ(f.nAvgBytesPerSec, 88200u);
    EXPECT_EQ(f.cbSize, 0);
    int16_t buf[8] = {};
    // Six 16-bit samples are 12 bytes, though the buffer holds 16; the next read finds the end and
    // returns 0.
    EXPECT_EQ(w.read(buf, sizeof buf), 12u);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[5], 6);
    EXPECT_EQ(w.read(buf, sizeof buf), 0u);
}

// A recording whose audio was put where it could be written directly has a
// "JUNK" chunk before "data": the reader steps over it.
TEST(Wavein, StepsOverAChunkBeforeTheData) {
    test::TempDir dir;
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1,   0,   1,   0,   0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0,
                              'J', 'U', 'N', 'K', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              'd', 'a', 't', 'a', 4, 0, 0, 0, 7, 0, 9, 0};
    std::string text(b.begin(), b.end());
    test::writeText(dir / "junk.wav", text);
    TWavein w(dir / "junk.wav");
    ASSERT_TRUE(w.valid());
    // Only the data chunk's size counts as audio, not the JUNK bytes before it.
    EXPECT_EQ(w.audioBytes(), 4u);
    int16_t buf[4] = {};
    ASSERT_EQ(w.read(buf, sizeof buf), 4u);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[1], 9);
}

TEST(Wavein, RefusesWhatItCannotUse) {
    test::TempDir dir;
    test::writeWav(dir / "nochannels.wav", 8000, 0, {});
    // Four bytes are too short to hold any format, so channels and rate both read as 0.
    test::writeText(dir / "short.wav", "RIFF");
    struct Case {
        std::string file, error;
    } cases[] = {
        {dir / "missing.wav", "No such file or directory"},
        {dir / "nochannels.wav", "WaveIn: wrong header, channels: 0 Sampling rate: 8000"},
        {dir / "short.wav", "WaveIn: wrong header, channels: 0 Sampling rate: 0"},
    };
    for (const Case& c : cases) {
        TWavein w(c.file);
        EXPECT_FALSE(w.valid()) << c.file;
        // A missing file reports the system's error text, the others the reader's own header
        // message.
        EXPECT_EQ(w.errstring(), c.error);
    }
}
