// The RIFF chunk writer: chunk sizes, the pad byte, and a full disk.
#include "acm/riffwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filesizelimit.h"
#include "testsupport.h"

using namespace kord;

namespace {

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

}  // namespace

TEST(RiffWriter, ChunkSizesAndPadByte) {
    test::TempDir dir;
    const std::string path = dir / "a.riff";
    RiffWriter w;
    ASSERT_TRUE(w.create(path));
    RiffWriter::Chunk riff, odd, open;
    ASSERT_TRUE(w.createRiff(riff, "WAVE"));
    ASSERT_TRUE(w.createChunk(odd, "abcd"));
    ASSERT_TRUE(w.write("xyz", 3));
    ASSERT_TRUE(w.ascend(odd));
    EXPECT_EQ(w.position(), 12 + 8 + 4);  // three bytes and a pad byte
    ASSERT_TRUE(w.createChunk(open, "data"));
    ASSERT_TRUE(w.write("12345", 5));
    ASSERT_TRUE(w.updateSize(open));
    ASSERT_TRUE(w.updateSize(riff));

    auto b = test::readFile(path);
    ASSERT_EQ(b.size(), 37u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(rd32(b, 4), 29u);
    EXPECT_EQ(rd32(b, 16), 3u);  // the pad byte is not counted
    EXPECT_EQ(b[23], 0);
    EXPECT_EQ(rd32(b, 28), 5u);

    ASSERT_TRUE(w.ascend(open));
    ASSERT_TRUE(w.ascend(riff));
    ASSERT_TRUE(w.close());
    b = test::readFile(path);
    ASSERT_EQ(b.size(), 38u);
    EXPECT_EQ(rd32(b, 4), 30u);
    EXPECT_EQ(rd32(b, 28), 5u);
}

TEST(RiffWriter, AFullDiskLeavesTheFileAtItsLastWholeWrite) {
    test::TempDir dir;
    const std::string path = dir / "full.riff";
    RiffWriter w;
    ASSERT_TRUE(w.create(path));
    RiffWriter::Chunk riff, data;
    ASSERT_TRUE(w.createRiff(riff, "WAVE"));
    ASSERT_TRUE(w.createChunk(data, "data"));
    std::vector<uint8_t> block(1000, 0x55);
    {
        test::FileSizeLimit limit(2500);
        EXPECT_TRUE(w.write(block.data(), block.size()));
        EXPECT_TRUE(w.write(block.data(), block.size()));
        EXPECT_FALSE(w.write(block.data(), block.size()));  // only 480 bytes would fit
        EXPECT_EQ(w.position(), 2020);
        EXPECT_TRUE(w.ascend(data));  // header fields lie inside the file
        EXPECT_TRUE(w.ascend(riff));
    }
    ASSERT_TRUE(w.close());
    auto b = test::readFile(path);
    ASSERT_EQ(b.size(), 2020u);
    EXPECT_EQ(rd32(b, 16), 2000u);
}

TEST(RiffWriter, WriteBehindHandsOutAlignedPiecesAndNeverAHeaderAheadOfItsData) {
    test::TempDir dir;
    const std::string path = dir / "behind.riff";
    RiffWriter w;
    ASSERT_TRUE(w.create(path, 64));
    RiffWriter::Chunk riff, data;
    ASSERT_TRUE(w.createRiff(riff, "WAVE"));
    ASSERT_TRUE(w.createChunk(data, "data"));
    EXPECT_EQ(test::readFile(path).size(), 0u);  // the header waits too
    std::vector<uint8_t> block(30);
    for (int i = 0; i < 5; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>('a' + i));
        ASSERT_TRUE(w.write(block.data(), block.size()));
    }
    // 20 + 150 bytes: out up to the last 64-byte boundary, the rest waiting.
    EXPECT_EQ(w.position(), 170);
    EXPECT_EQ(test::readFile(path).size(), 128u);
    ASSERT_TRUE(w.patch32(4, 0xDEADBEEF));    // in the file
    ASSERT_TRUE(w.patch32(126, 0x01020304));  // half in the file, half waiting
    ASSERT_TRUE(w.patch32(150, 0x05060708));  // waiting
    auto b = test::readFile(path);
    EXPECT_EQ(rd32(b, 4), 0xDEADBEEFu);
    ASSERT_TRUE(w.updateSize(data));  // writes what waits first
    b = test::readFile(path);
    ASSERT_EQ(b.size(), 170u);
    EXPECT_EQ(rd32(b, 16), 150u);
    EXPECT_EQ(rd32(b, 126), 0x01020304u);
    EXPECT_EQ(rd32(b, 150), 0x05060708u);
    EXPECT_EQ(b[20], 'a');
    EXPECT_EQ(b[169], 'e');
    ASSERT_TRUE(w.write("x", 1));
    ASSERT_TRUE(w.close());
    EXPECT_EQ(test::readFile(path).size(), 171u);
}

TEST(RiffWriter, LargeWritesGoOutWithWhatWaitsUpToTheLastBoundaryTheyReach) {
    test::TempDir dir;
    const std::string path = dir / "large.riff";
    RiffWriter w;
    ASSERT_TRUE(w.create(path, 64));  // boundaries every 32 bytes
    RiffWriter::Chunk riff, data;
    ASSERT_TRUE(w.createRiff(riff, "WAVE"));
    ASSERT_TRUE(w.createChunk(data, "data"));
    const std::vector<uint8_t> large(36, 'L'), small(4, 's');
    ASSERT_TRUE(w.write(large.data(), large.size()));  // half the buffer or more: out with the header to 32
    EXPECT_EQ(test::readFile(path).size(), 32u);
    EXPECT_EQ(w.wholeInFile(), 20);  // the large write is not whole in the file yet
    ASSERT_TRUE(w.write(small.data(), small.size()));  // waits
    EXPECT_EQ(test::readFile(path).size(), 32u);
    ASSERT_TRUE(w.patch32(56, 0x01020304));  // into what waits
    ASSERT_TRUE(w.write(large.data(), 32));  // what waited goes first, then this one up to 64
    auto b = test::readFile(path);
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(w.wholeInFile(), 60);
    EXPECT_EQ(b[19], 0);
    EXPECT_EQ(b[20], 'L');
    EXPECT_EQ(b[55], 'L');
    EXPECT_EQ(rd32(b, 56), 0x01020304u);
    EXPECT_EQ(b[60], 'L');
    ASSERT_TRUE(w.updateSize(data));  // the header describes it all, nothing waits
    b = test::readFile(path);
    ASSERT_EQ(b.size(), 92u);
    EXPECT_EQ(rd32(b, 16), 72u);
    EXPECT_EQ(b[91], 'L');
    ASSERT_TRUE(w.close());
    EXPECT_EQ(test::readFile(path).size(), 92u);
}

TEST(RiffWriter, AFullDiskUnderTheWriteBehindCutsBackToTheLastWholeWrite) {
    // Writes of 1000 bytes behind a 4096-byte buffer; the disk takes 2500.
    struct Case {
        const char* what;
        size_t fourth;  // bytes of a fourth write (0: a flush instead)
    };
    for (Case c : {Case{"flush", 0}, Case{"write across a boundary", 2000},
                   Case{"large write, after what waits", 2048}}) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string path = dir / "full.riff";
        RiffWriter w;
        ASSERT_TRUE(w.create(path, 4096));
        RiffWriter::Chunk riff, data;
        ASSERT_TRUE(w.createRiff(riff, "WAVE"));
        ASSERT_TRUE(w.createChunk(data, "data"));
        ASSERT_TRUE(w.flush());
        std::vector<uint8_t> block(1000, 0x55);
        {
            test::FileSizeLimit limit(2500);
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.write(block.data(), block.size()));
            block.resize(std::max<size_t>(block.size(), c.fourth), 0x55);
            if (c.fourth > 0)
                EXPECT_FALSE(w.write(block.data(), c.fourth));
            else
                EXPECT_FALSE(w.flush());
            EXPECT_EQ(w.position(), 2020);  // two whole writes got out
            EXPECT_TRUE(w.ascend(data));
            EXPECT_TRUE(w.ascend(riff));
        }
        ASSERT_TRUE(w.close());
        auto b = test::readFile(path);
        ASSERT_EQ(b.size(), 2020u);
        EXPECT_EQ(rd32(b, 4), 2012u);
        EXPECT_EQ(rd32(b, 16), 2000u);
    }
}

TEST(RiffWriter, FailsCleanlyWithoutAFile) {
    RiffWriter w;
    EXPECT_FALSE(w.create("/nonexistent-folder-kord/x.wav"));
    RiffWriter::Chunk c;
    EXPECT_FALSE(w.write("x", 1));
    EXPECT_FALSE(w.ascend(c));
    EXPECT_TRUE(w.close());
}
