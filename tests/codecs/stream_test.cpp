// Conversion streams: what opens, how much they take and give per call, and
// what the PCM conversions do to the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/codecs.h"

using namespace kord;
using namespace kord::codecs;

namespace {

// Asks formatSuggest for a format with `tag` that 16-bit PCM at this rate and channel count can be
// converted into. It returns the whole fWaveFormat, so the codec's extra bytes after WAVEFORMATEX
// come along and tests can edit them byte by byte.
std::vector<uint8_t> suggested(uint16_t tag, int rate, int channels) {
    fWaveFormat f{};
    WAVEFORMATEX src = pcmformat(rate, channels, 16);
    EXPECT_EQ(formatSuggest(nullptr, src, tag, bytesOf(f)), Result::ok);
    return {reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + sizeof f};
}

// Only sizeof(WAVEFORMATEX) bytes are returned, so a plain PCM format carries no extra codec
// bytes.
std::vector<uint8_t> pcm(int rate, int channels, int bits) {
    WAVEFORMATEX f = pcmformat(rate, channels, bits);
    return {reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + sizeof f};
}

// An open stream, closed with the object.
struct OpenStream {
    HStream h = nullptr;
    OpenStream(const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst) {
        // Opening without kOpenQuery is what makes a handle; the destructor closes it even when an
        // expectation has failed.
        EXPECT_EQ(streamOpen(h, src, dst, kOpenNonRealtime), Result::ok);
    }
    ~OpenStream() { streamClose(h); }

    struct Out {
        uint32_t used, produced;
    };
    // Runs one buffer through the full header cycle of prepare, convert and unprepare. It returns
    // the source bytes consumed and the destination bytes written, as the header reports them
    // after conversion.
    Out convert(const void* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, uint32_t flags) {
        StreamHeader hdr;
        hdr.source = static_cast<const uint8_t*>(src);
        hdr.sourceLength = srcLen;
        hdr.dest = dst;
        hdr.destLength = dstLen;
        EXPECT_EQ(streamPrepareHeader(h, hdr), Result::ok);
        EXPECT_EQ(streamConvert(h, hdr, flags), Result::ok);
        EXPECT_EQ(streamUnprepareHeader(h, hdr), Result::ok);
        return {hdr.sourceLengthUsed, hdr.destLengthUsed};
    }
};

// The frame's size comes from the initializer list, so {1000, 3000} repeated 64 times gives 128
// interleaved samples.
std::vector<int16_t> constant(size_t frames, std::initializer_list<int16_t> frame) {
    std::vector<int16_t> v;
    for (size_t i = 0; i < frames; ++i) v.insert(v.end(), frame);
    return v;
}

}  // namespace

TEST(StreamOpen, OpensExactlyWhatItCanConvert) {
    auto gsm = suggested(WAVE_FORMAT_GSM610, 8000, 1);
    auto badCb = suggested(WAVE_FORMAT_ADPCM, 8000, 1);
    // Byte 17 is the high byte of cbSize (bytes 16–17 of WAVEFORMATEX, little-endian). Setting it
    // to 2 adds 512 to the suggested low byte.
    badCb[17] = 0x02;  // cbSize 544: beyond the stored format
    auto mp3 = pcm(44100, 2, 16);
    // Byte 0 is the low byte of wFormatTag. PCM's tag 1 has a zero high byte, so the tag becomes
    // exactly 0x55.
    mp3[0] = 0x55;
    auto alawSource = suggested(WAVE_FORMAT_ALAW, 8000, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> src, dst;
        Result expected;
    };
    const Case cases[] = {
        {"resampling into GSM", pcm(44100, 1, 16), gsm, Result::ok},
        {"stereo down-mixed into GSM", pcm(48000, 2, 16), gsm, Result::ok},
        {"capture rate to recording rate", pcm(96000, 2, 16), pcm(44100, 2, 16), Result::ok},
        {"8-bit source", pcm(11025, 1, 8), suggested(WAVE_FORMAT_IMA_ADPCM, 11025, 2), Result::ok},
        {"24-bit source", pcm(44100, 2, 24), pcm(44100, 2, 16), Result::notPossible},
        {"source not PCM", alawSource, pcm(8000, 1, 16), Result::notPossible},
        {"unknown destination tag", pcm(44100, 2, 16), mp3, Result::notPossible},
        {"codec bytes beyond the format", pcm(8000, 1, 16), badCb, Result::invalidParam},
    };
    for (const Case& c : cases) {
        HStream h = nullptr;
        // A query must give the same verdict as a real open but leave the handle null.
        EXPECT_EQ(streamOpen(h, c.src, c.dst, kOpenQuery | kOpenNonRealtime), c.expected) << c.what;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(streamOpen(h, c.src, c.dst, kOpenNonRealtime), c.expected) << c.what;
        // A handle appears only when the open succeeds. The close that follows also runs on the
        // null handle of a failed open.
        EXPECT_EQ(h != nullptr, c.expected == Result::ok) << c.what;
        streamClose(h);
    }
}

TEST(StreamSize, CoversOneBufferAndIsZeroBelowOneFrame) {
    OpenStream same(pcm(8000, 1, 16), pcm(8000, 1, 16));
    uint32_t size = 99;
    // Identical formats need exactly as many destination bytes as source bytes.
    ASSERT_EQ(streamSize(same.h, 1600, size), Result::ok);
    EXPECT_EQ(size, 1600u);
    // One byte is less than one 2-byte frame, so it yields no output at all.
    ASSERT_EQ(streamSize(same.h, 1, size), Result::ok);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(streamSize(nullptr, 1600, size), Result::invalidHandle);

    // 100 ms at 44.1 kHz (4410 frames) into IMA ADPCM blocks of 2041 frames:
    // with up to 2040 frames held back and the last block padded, 4 blocks.
    OpenStream ima(pcm(44100, 1, 16), suggested(WAVE_FORMAT_IMA_ADPCM, 44100, 1));
    // 8820 bytes of 16-bit mono is 4410 frames; each IMA block is 1024 bytes.
    ASSERT_EQ(streamSize(ima.h, 8820, size), Result::ok);
    EXPECT_EQ(size, 4u * 1024);
}

TEST(StreamConvert, BlockAlignedCallsKeepTornFrames) {
    OpenStream s(pcm(8000, 2, 16), suggested(WAVE_FORMAT_ALAW, 8000, 2));
    std::vector<uint8_t> src(1001), dst(1000);
    // A stereo 16-bit frame is 4 bytes. With kConvertBlockAlign, 1001 bytes hold 250 whole frames
    // (1000 bytes), and the last byte is not consumed.
    auto r = s.convert(src.data(), 1001, dst.data(), 1000, kConvertStart | kConvertBlockAlign);
    EXPECT_EQ(r.used, 1000u);     // 250 frames; the torn 251st stays with the caller
    EXPECT_EQ(r.produced, 500u);  // one byte per sample
}

TEST(StreamConvert, CodecHoldsBackPartBlocksUntilTheEnd) {
    // IMA ADPCM at 8 kHz mono: 505 frames in blocks of 256 bytes.
    OpenStream s(pcm(8000, 1, 16), suggested(WAVE_FORMAT_IMA_ADPCM, 8000, 1));
    auto src = constant(1000, {1000});
    std::vector<uint8_t> dst(4096);
    // 2000 bytes is 1000 frames: one full 505-frame block comes out, and the remaining 495 frames
    // stay inside the codec.
    auto r = s.convert(src.data(), 2000, dst.data(), 4096, kConvertStart | kConvertBlockAlign);
    EXPECT_EQ(r.used, 2000u);
    EXPECT_EQ(r.produced, 256u);
    // kConvertEnd with no new source flushes the held frames as one padded block.
    r = s.convert(nullptr, 0, dst.data(), 4096, kConvertEnd);
    EXPECT_EQ(r.used, 0u);
    EXPECT_EQ(r.produced, 256u);  // the last 495 frames, padded with silence
    // Nothing is held after the flush, so a second end produces nothing.
    r = s.convert(nullptr, 0, dst.data(), 4096, kConvertEnd);
    EXPECT_EQ(r.produced, 0u);
}

TEST(StreamConvert, ConvertsOnlyWhatTheDestinationHolds) {
    OpenStream s(pcm(8000, 1, 16), pcm(8000, 1, 8));
    auto src = constant(100, {0});
    std::vector<uint8_t> dst(100);
    // 30 bytes of 8-bit mono is 30 frames, which is 60 bytes of 16-bit source. The rest of the
    // source is left for a later call.
    auto r = s.convert(src.data(), 200, dst.data(), 30, kConvertStart | kConvertBlockAlign);
    EXPECT_EQ(r.used, 60u);
    EXPECT_EQ(r.produced, 30u);

    OpenStream g(pcm(8000, 1, 16), suggested(WAVE_FORMAT_GSM610, 8000, 1));
    // 200 bytes is 100 frames, below the 160 that one GSM block needs. Even with kConvertEnd, the
    // padded block would not fit in 64 bytes.
    r = g.convert(src.data(), 200, dst.data(), 64, kConvertStart | kConvertBlockAlign | kConvertEnd);
    EXPECT_EQ(r.produced, 0u);  // a GSM block is 65 bytes: nothing can be flushed into 64
}

TEST(StreamConvert, PcmSampleChanges) {
    struct Case {
        const char* what;
        int srcChannels, dstChannels, dstBits;
        std::initializer_list<int16_t> in;
        std::vector<int> out;  // one destination frame
    };
    const Case cases[] = {
        {"mono to stereo at full level", 1, 2, 16, {1000}, {1000, 1000}},
        {"stereo to mono averages", 2, 1, 16, {1000, 3000}, {2000}},
        {"16 to 8 bits", 1, 1, 8, {0x4000}, {0xC0}},
        {"stereo 16 to 8 bits keeps the channels", 2, 2, 8, {-0x4000, 0x4000}, {0x40, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenStream s(pcm(8000, c.srcChannels, 16), pcm(8000, c.dstChannels, c.dstBits));
        auto src = constant(64, c.in);
        std::vector<uint8_t> dst(1024);
        // The source length is counted in bytes, two per int16_t sample. kConvertEnd makes all 64
        // frames come out in this one call.
        auto r = s.convert(src.data(), static_cast<uint32_t>(src.size() * 2), dst.data(), 1024,
                           kConvertStart | kConvertBlockAlign | kConvertEnd);
        // For example, stereo 8-bit gives 2 * 8 / 8 = 2 bytes per frame.
        const uint32_t frameBytes = c.dstChannels * c.dstBits / 8u;
        ASSERT_EQ(r.produced, 64 * frameBytes);
        for (size_t ch = 0; ch < c.out.size(); ++ch) {
            // Frame 10 is read. 16-bit output is put back together from its little-endian byte
            // pair and sign-extended through int16_t.
            int v = c.dstBits == 8 ? dst[frameBytes * 10 + ch]
                                   : static_cast<int16_t>(dst[frameBytes * 10 + 2 * ch] |
                                                          dst[frameBytes * 10 + 2 * ch + 1] << 8);
            EXPECT_EQ(v, c.out[ch]) << "channel " << ch;
        }
    }
}

TEST(StreamConvert, ResamplingKeepsTheDuration) {
    struct Case {
        int from, to;
    };
    for (Case c : {Case{44100, 8000}, Case{8000, 48000}, Case{48000, 44100}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        OpenStream s(pcm(c.from, 1, 16), pcm(c.to, 1, 16));
        // from/10 frames is 100 ms, so ten calls feed one second of input.
        auto src = constant(static_cast<size_t>(c.from) / 10, {500});
        uint32_t dstSize = 0;
        // The destination is sized by streamSize for one source buffer, so every call must consume
        // its whole input.
        ASSERT_EQ(streamSize(s.h, static_cast<uint32_t>(src.size() * 2), dstSize), Result::ok);
        std::vector<uint8_t> dst(dstSize);
        uint64_t produced = 0;
        for (int i = 0; i < 10; ++i) {
            auto r = s.convert(src.data(), static_cast<uint32_t>(src.size() * 2), dst.data(), dstSize,
                               i == 0 ? kConvertStart | kConvertBlockAlign : kConvertBlockAlign);
            ASSERT_EQ(r.used, src.size() * 2);
            produced += r.produced;
        }
        produced += s.convert(nullptr, 0, dst.data(), dstSize, kConvertEnd).produced;
        // produced/2 is output frames. For 44100 → 8000, ten 4410-frame buffers should give 8000
        // frames, within 2.
        EXPECT_NEAR(static_cast<double>(produced / 2), c.to, 2.0);  // one second
    }
}

TEST(StreamConvert, StartAfterUseBeginsAFreshStream) {
    OpenStream s(pcm(8000, 1, 16), suggested(WAVE_FORMAT_IMA_ADPCM, 8000, 1));
    auto src = constant(600, {100});
    std::vector<uint8_t> dst(4096);
    // 600 frames give one 505-frame block, leaving 95 frames held inside the codec.
    EXPECT_EQ(s.convert(src.data(), 1200, dst.data(), 4096, kConvertStart | kConvertBlockAlign).produced,
              256u);
    // 95 frames were held back; a new start drops them.
    EXPECT_EQ(s.convert(src.data(), 1000, dst.data(), 4096, kConvertStart | kConvertBlockAlign).produced, 0u);
    // The end flush pads the 500 frames into one block.
    EXPECT_EQ(s.convert(nullptr, 0, dst.data(), 4096, kConvertEnd).produced, 256u);
}

TEST(StreamConvert, HeadersMustBePrepared) {
    OpenStream s(pcm(8000, 1, 16), pcm(8000, 1, 16));
    uint8_t buf[16] = {};
    StreamHeader h;
    h.source = buf;
    h.sourceLength = 16;
    h.dest = buf;
    h.destLength = 16;
    // A header that was never passed to streamPrepareHeader is refused, even though its buffers
    // are valid.
    EXPECT_EQ(streamConvert(s.h, h, kConvertStart), Result::invalidParam);
    StreamHeader noDest;
    // A default header with no destination buffer is refused already at preparation.
    EXPECT_EQ(streamPrepareHeader(s.h, noDest), Result::invalidParam);
    EXPECT_EQ(streamConvert(nullptr, h, 0), Result::invalidHandle);
}

// Writing PCM in the format it comes in (what every recording does) copies
// bytes and leaves FFmpeg's libraries unloaded; the first stream that
// converts loads them. Each test runs as a process of its own.
TEST(StreamOpen, OnlyAConvertingStreamLoadsTheCodecLibraries) {
    const auto loaded = [] {
        // A shared library appears in /proc/self/maps once it is mapped into the process, so a
        // line naming libavcodec.so shows it is loaded.
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find("libavcodec.so") != std::string::npos) return true;
        return false;
    };
    // Only valid if the test runs before any converting stream in this process, which is why each
    // test runs as its own process.
    ASSERT_FALSE(loaded()) << "linked into the program";
    {
        fWaveFormat f{};
        // Suggesting a PCM format must not load the libraries either.
        ASSERT_EQ(formatSuggest(nullptr, pcmformat(48000, 1, 16), WAVE_FORMAT_PCM, bytesOf(f)), Result::ok);
        OpenStream copy(pcm(48000, 1, 16), pcm(48000, 1, 16));
        std::vector<int16_t> in(480, 7);
        std::vector<uint8_t> out(960);
        // 480 samples of 16-bit audio are 960 bytes, passed through unchanged.
        EXPECT_EQ(copy.convert(in.data(), 960, out.data(), 960, kConvertStart).produced, 960u);
    }
    EXPECT_FALSE(loaded());
    // Opening a stream that really converts, PCM to A-law, is enough to map the library; no
    // conversion call is needed.
    OpenStream alaw(pcm(8000, 1, 16), suggested(WAVE_FORMAT_ALAW, 8000, 1));
    EXPECT_TRUE(loaded());
}
