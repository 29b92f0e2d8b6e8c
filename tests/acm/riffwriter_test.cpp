// The RIFF chunk writer: chunk sizes, the pad byte, and a full disk.
#include "acm/riffwriter.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(RiffWriter, FailsCleanlyWithoutAFile) {
    RiffWriter w;
    EXPECT_FALSE(w.create("/nonexistent-folder-kord/x.wav"));
    RiffWriter::Chunk c;
    EXPECT_FALSE(w.write("x", 1));
    EXPECT_FALSE(w.ascend(c));
    EXPECT_TRUE(w.close());
}
