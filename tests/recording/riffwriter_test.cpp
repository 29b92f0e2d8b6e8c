// The RIFF chunk writer: chunk sizes, the pad byte, the write-behind with
// audio held in place, and a full disk.
#include "recording/riffwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../codecs/filesizelimit.h"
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

// Memory a test holds in place, counting who keeps it.
struct TestHold : HeldAudio {
    int back = 0;
    TestHold() {
        HeldAudio::back = [](HeldAudio* h) { ++static_cast<TestHold*>(h)->back; };
        holders = 1;  // the test's own
    }
};

TEST(RiffWriter, WriteBehindGathersUntilAFlushAndNeverAHeaderAheadOfItsData) {
    test::TempDir dir;
    const std::string path = dir / "behind.riff";
    RiffWriter w;
    ASSERT_TRUE(w.create(path, 64));
    RiffWriter::Chunk riff, data;
    ASSERT_TRUE(w.createRiff(riff, "WAVE"));
    ASSERT_TRUE(w.createChunk(data, "data"));
    EXPECT_EQ(test::readFile(path).size(), 0u);  // the header waits too
    std::vector<uint8_t> block(30);
    for (int i = 0; i < 3; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>('a' + i));
        ASSERT_TRUE(w.write(block.data(), block.size()));
    }
    // 20 + 30 fit the buffer; the third write does not and sends them out.
    EXPECT_EQ(w.position(), 110);
    EXPECT_EQ(test::readFile(path).size(), 50u);
    EXPECT_EQ(w.wholeInFile(), 50);
    ASSERT_TRUE(w.patch32(4, 0xDEADBEEF));   // in the file
    ASSERT_TRUE(w.patch32(90, 0x01020304));  // waiting: goes out first
    auto b = test::readFile(path);
    ASSERT_EQ(b.size(), 110u);
    EXPECT_EQ(rd32(b, 4), 0xDEADBEEFu);
    EXPECT_EQ(rd32(b, 90), 0x01020304u);
    ASSERT_TRUE(w.write(block.data(), block.size()));
    ASSERT_TRUE(w.updateSize(data));  // writes what waits first
    b = test::readFile(path);
    ASSERT_EQ(b.size(), 140u);
    EXPECT_EQ(rd32(b, 16), 120u);
    EXPECT_EQ(b[20], 'a');
    EXPECT_EQ(b[139], 'c');
    ASSERT_TRUE(w.write("x", 1));
    ASSERT_TRUE(w.close());
    EXPECT_EQ(test::readFile(path).size(), 141u);
}

TEST(RiffWriter, HeldAudioIsWrittenInPlaceInOrderAndLetGoOnceWritten) {
    test::TempDir dir;
    const std::string path = dir / "held.riff";
    RiffWriter w;
    ASSERT_TRUE(w.create(path, 64));
    RiffWriter::Chunk riff, data;
    ASSERT_TRUE(w.createRiff(riff, "WAVE"));
    ASSERT_TRUE(w.createChunk(data, "data"));
    TestHold h1, h2;
    std::vector<uint8_t> one(200, 'A'), two(300, 'B');
    ASSERT_TRUE(w.writeHeld(one.data(), one.size(), &h1));
    ASSERT_TRUE(w.write("cc", 2));  // a copied write between held ones
    ASSERT_TRUE(w.writeHeld(two.data(), two.size(), &h2));
    EXPECT_EQ(test::readFile(path).size(), 0u);  // nothing went out, nothing was copied
    EXPECT_EQ(h1.holders.load(), 2);
    one.assign(one.size(), 'a');  // still the writer's to read: it writes what is there at the flush
    ASSERT_TRUE(w.flush());
    EXPECT_EQ(h1.holders.load(), 1);
    EXPECT_EQ(h2.holders.load(), 1);
    EXPECT_EQ(h1.back + h2.back, 0);  // the test still holds them
    auto b = test::readFile(path);
    ASSERT_EQ(b.size(), 20u + 200 + 2 + 300);
    EXPECT_EQ(b[20], 'a');
    EXPECT_EQ(b[220], 'c');
    EXPECT_EQ(b[222], 'B');
    // The last holder letting go hands the memory back, here or in the writer.
    ASSERT_TRUE(w.writeHeld(two.data(), two.size(), &h2));
    h2.letGo();
    EXPECT_EQ(h2.back, 0);
    ASSERT_TRUE(w.close());
    EXPECT_EQ(h2.back, 1);
    EXPECT_EQ(test::readFile(path).size(), 20u + 200 + 2 + 600);
}

TEST(RiffWriter, AFullDiskUnderTheWriteBehindCutsBackToTheLastWholeWrite) {
    // Writes of 1000 bytes behind a 4096-byte buffer; the disk takes 2500.
    struct Case {
        const char* what;
        size_t fourth;  // bytes of a fourth write (0: a flush instead)
        bool held;      // the writes are held in place, not copied
    };
    for (Case c : {Case{"flush", 0, false}, Case{"write that does not fit", 2000, false},
                   Case{"write larger than the buffer", 5000, false}, Case{"held writes, flush", 0, true}}) {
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
        TestHold hold;
        {
            test::FileSizeLimit limit(2500);
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(c.held ? w.writeHeld(block.data(), block.size(), &hold)
                                   : w.write(block.data(), block.size()));
            block.resize(std::max<size_t>(block.size(), c.fourth), 0x55);
            if (c.fourth > 0)
                EXPECT_FALSE(w.write(block.data(), c.fourth));
            else
                EXPECT_FALSE(w.flush());
            EXPECT_EQ(w.position(), 2020);  // two whole writes got out
            EXPECT_EQ(hold.holders.load(), 1);  // and what did not is let go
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
