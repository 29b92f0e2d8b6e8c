// The Broadcast WAV chunk: what is written reads back, texts are cut where
// they must be, and a stored file's chunk is found only where it really is.
#include "platform/bwf.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace kord;

namespace {

// Appends x as four bytes, least significant first, the byte order of RIFF sizes; 0x12345678 goes
// in as 78 56 34 12.
void le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Appends one RIFF chunk: id, size, data, then a pad byte when the data is odd in length. A
// non-negative claimed is written as the size instead of the real length while the real data still
// follows, which is how the cases fake a size of 0 or one past the end of the file.
void chunk(std::vector<uint8_t>& v, const char id[4], const std::vector<uint8_t>& data, int64_t claimed = -1) {
    v.insert(v.end(), id, id + 4);
    le32(v, static_cast<uint32_t>(claimed >= 0 ? claimed : static_cast<int64_t>(data.size())));
    v.insert(v.end(), data.begin(), data.end());
    // The pad byte keeps the next chunk on an even offset and is not counted in the size written
    // above.
    if (data.size() % 2) v.push_back(0);
}

// The RIFF size counts the "WAVE" form type as well as the chunks, hence the extra 4.
std::vector<uint8_t> riff(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    le32(v, static_cast<uint32_t>(chunks.size() + 4));
    v.insert(v.end(), {'W', 'A', 'V', 'E'});
    v.insert(v.end(), chunks.begin(), chunks.end());
    return v;
}

// Writes the bytes to a fresh temporary file, hands its descriptor to readBext and removes the
// file again. EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in
// functions returning void.
std::optional<BextInfo> readBytes(const std::vector<uint8_t>& bytes) {
    // mkstemp fills in the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char path[] = "/tmp/kord-bwf-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    auto b = readBext(fd);
    ::close(fd);
    std::remove(path);
    return b;
}

}  // namespace

TEST(Bext, FieldsRoundTripAndLongTextsAreCut) {
    struct Case {
        const char* what;
        std::string description;
        std::string expected;
    };
    // 256 bytes is the whole description field of the fixed bext layout, so this text leaves no
    // room for a terminating NUL.
    const std::string full(256, 'a');
    // "é" is two bytes: 255 bytes of 'a' then "é" would end inside it.
    const Case cases[] = {
        {"short", "Studio 2", "Studio 2"},
        {"fills the field, no NUL", full, full},
        {"longer", full + "bc", full},
        {"cut before a split character", std::string(255, 'a') + "\xC3\xA9", std::string(255, 'a')},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BextInfo in;
        in.description = k.description;
        in.originator = "KORD";
        in.originatorReference = "KORD 4.6.0.0";
        in.date = "2024-05-01";
        in.time = "23:59:59";
        // The value needs more than 32 bits, so it splits into a low word of 0x23456789 and a high
        // word of 1; the checks below look at the first byte of each word.
        in.timeReference = 0x1'2345'6789ull;  // needs both words
        const std::vector<uint8_t> data = encodeBext(in);
        ASSERT_EQ(data.size(), kBextFixedBytes);
        // The layout readers go by: date at 320, time at 330, reference at 338.
        EXPECT_EQ(std::memcmp(data.data() + 320, "2024-05-0123:59:59", 18), 0);
        // The low word's least significant byte comes first; the high word starts 4 bytes later.
        EXPECT_EQ(data[338], 0x89);
        EXPECT_EQ(data[342], 0x01);
        EXPECT_EQ(data[346], 1);  // version
        auto out = decodeBext(data.data(), data.size());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->description, k.expected);
        EXPECT_EQ(out->originator, in.originator);
        EXPECT_EQ(out->originatorReference, in.originatorReference);
        EXPECT_EQ(out->date, in.date);
        EXPECT_EQ(out->time, in.time);
        EXPECT_EQ(out->timeReference, in.timeReference);
        // One byte short of the fixed layout must be refused, not read from a partial buffer.
        EXPECT_FALSE(decodeBext(data.data(), data.size() - 1));
    }
}

TEST(Bext, FoundInStoredFilesOnlyWhereItIs) {
    BextInfo in;
    // The value fits in the low word alone.
    in.timeReference = 288000000;
    const std::vector<uint8_t> bext = encodeBext(in);
    const std::vector<uint8_t> fmt(16, 1), audio(100, 7), junk(30, 0);
    // Joins ready-made chunks and wraps them in a RIFF/WAVE header whose size matches their total
    // length.
    auto file = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> c;
        for (const auto& p : parts) c.insert(c.end(), p.begin(), p.end());
        return riff(c);
    };
    // Builds one chunk on its own, so chunks can be listed in any order for a case.
    auto ck = [](const char id[4], const std::vector<uint8_t>& d, int64_t claimed = -1) {
        std::vector<uint8_t> v;
        chunk(v, id, d, claimed);
        return v;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<uint64_t> reference;
    };
    std::vector<uint8_t> notRiff = file({ck("fmt ", fmt), ck("bext", bext)});
    // Spoils the "RIFF" magic while leaving a valid bext chunk behind it.
    notRiff[0] = 'X';
    std::vector<uint8_t> cut = file({ck("fmt ", fmt), ck("bext", bext)});
    // Drops the last 10 bytes, so the bext chunk's size runs past the end of the file while the
    // RIFF header still claims the full length.
    cut.resize(cut.size() - 10);
    // In "size 0" the data chunk claims no bytes although 100 follow, so a walk stepping by the
    // claimed size lands inside the audio instead of at bext. In "a size past the end" the fmt
    // chunk claims 0xFFFFFFF0 bytes, far more than the file holds.
    const Case cases[] = {
        {"before the audio", file({ck("fmt ", fmt), ck("bext", bext), ck("data", audio)}), 288000000},
        {"after a JUNK chunk", file({ck("fmt ", fmt), ck("JUNK", junk), ck("bext", bext), ck("data", audio)}),
         288000000},
        {"after finished audio", file({ck("fmt ", fmt), ck("data", audio), ck("bext", bext)}), 288000000},
        {"after audio still being recorded (size 0)",
         file({ck("fmt ", fmt), ck("data", audio, 0), ck("bext", bext)}), std::nullopt},
        {"none", file({ck("fmt ", fmt), ck("data", audio)}), std::nullopt},
        {"too short", file({ck("fmt ", fmt), ck("bext", std::vector<uint8_t>(bext.begin(), bext.end() - 2))}),
         std::nullopt},
        {"cut off", cut, std::nullopt},
        {"a size past the end", file({ck("fmt ", fmt, 0xFFFFFFF0u)}), std::nullopt},
        {"not RIFF", notRiff, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto b = readBytes(k.bytes);
        // Reduces the result to its reference alone, so one comparison covers both the found and
        // the not-found cases.
        EXPECT_EQ(b ? std::optional<uint64_t>(b->timeReference) : std::nullopt, k.reference);
    }
}

TEST(Bext, Id3TagCarriesTheReference) {
    const std::vector<uint8_t> tag = id3TimeReferenceTag(288000000);
    // A TXXX frame body: an encoding byte of 0, the description, a NUL, then the value as text: 1
    // + 14 + 1 + 9 = 25 bytes.
    const std::string frameText = std::string(1, '\0') + "TIME_REFERENCE" + std::string(1, '\0') + "288000000";
    // A 10-byte tag header, a 10-byte frame header, then the frame body.
    ASSERT_EQ(tag.size(), 10u + 10u + frameText.size());
    // "ID3", version 3, revision 0, then a flags byte of 0.
    EXPECT_EQ(std::memcmp(tag.data(), "ID3\x03\x00\x00", 6), 0);
    // The tag size is stored 7 bits per byte over four bytes; 10 + 25 = 35 is below 128, so it
    // fits in the last byte alone.
    EXPECT_EQ(tag[9], 10 + frameText.size());  // the size after the head, 7 bits a byte
    EXPECT_EQ(std::memcmp(tag.data() + 10, "TXXX", 4), 0);
    // The frame size is a plain 32-bit big-endian number at bytes 14 to 17; byte 17 holds its low
    // byte, which here is the whole size.
    EXPECT_EQ(tag[17], frameText.size());
    EXPECT_EQ(std::string(tag.begin() + 20, tag.end()), frameText);
}
