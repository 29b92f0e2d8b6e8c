// The codec manager's description of its codecs: drivers, format tags, the
// formats they offer and suggest, and the "fmt " bytes other readers expect.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codecs/codecs.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::codecs;

namespace {

// One driver as the enumeration reports it: its id, details, largest format description and tags
// in offered order.
struct DriverView {
    DriverId id;
    DriverDetails details;
    uint32_t maxFormatSize;
    std::vector<FormatTagDetails> tags;
};

// Opens each driver in enumeration order and collects its tags; failed expectations are recorded,
// but the driver is still added so the index comparisons below stay aligned.
std::vector<DriverView> allDrivers() {
    std::vector<DriverView> out;
    driverEnum([&](DriverId id) {
        // Starts with no tags and a zero size until the driver is asked.
        DriverView v{id, {}, 0, {}};
        EXPECT_EQ(driverDetails(id, v.details), Result::ok);
        HDriver h = nullptr;
        EXPECT_EQ(driverOpen(id, h), Result::ok);
        v.maxFormatSize = driverMaxFormatSize(h);
        EXPECT_EQ(formatTagEnum(h,
                                [&](const FormatTagDetails& t) {
                                    v.tags.push_back(t);
                                    return true;
                                }),
                  Result::ok);
        driverClose(h);
        out.push_back(v);
        return true;
    });
    return out;
}

// Copies each offered format into an owned vector so the bytes outlive the callback's span;
// returning true keeps the enumeration going.
std::vector<std::vector<uint8_t>> standardFormats(DriverId id, uint16_t tag) {
    std::vector<std::vector<uint8_t>> out;
    HDriver h = nullptr;
    EXPECT_EQ(driverOpen(id, h), Result::ok);
    EXPECT_EQ(formatEnum(h, tag,
                         [&](std::span<const uint8_t> f) {
                             out.emplace_back(f.begin(), f.end());
                             return true;
                         }),
              Result::ok);
    driverClose(h);
    return out;
}

// Little-endian reads of the format bytes; e.g. bytes 0x44 0xAC give 0xAC44 = 44100, and rd32
// joins two such halves, low one first.
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return rd16(b, at) | uint32_t{rd16(b, at + 2)} << 16;
}

// Returns an empty vector when the suggestion fails, which the tests take as a refusal; otherwise
// the buffer is cut to the tag's formatSize so unused trailing bytes are never compared.
std::vector<uint8_t> suggest(uint16_t tag, int rate, int channels) {
    fWaveFormat buffer{};
    WAVEFORMATEX src = pcmformat(rate, channels, 16);
    if (formatSuggest(nullptr, src, tag, bytesOf(buffer)) != Result::ok) return {};
    FormatTagDetails td;
    EXPECT_EQ(formatTagDetails(tag, td), Result::ok);
    auto b = bytesOf(buffer).first(td.formatSize);
    return {b.begin(), b.end()};
}

}  // namespace

// Enumerating twice checks that ids and order stay the same from one call to the next.
TEST(CodecDrivers, EachReportedOnceInAFixedOrderWithItsTags) {
    auto first = allDrivers();
    auto second = allDrivers();
    ASSERT_EQ(first.size(), second.size());

    // Every codec this build offers, in table order: libavcodec of Debian has them all.
    const std::vector<std::pair<std::string, std::vector<uint16_t>>> expected = {
        {"PCM", {WAVE_FORMAT_PCM}},
        {"G.711", {WAVE_FORMAT_ALAW, WAVE_FORMAT_MULAW}},
        {"IMA ADPCM", {WAVE_FORMAT_IMA_ADPCM}},
        {"MS ADPCM", {WAVE_FORMAT_ADPCM}},
        {"GSM 6.10", {WAVE_FORMAT_GSM610}},
    };
    ASSERT_EQ(first.size(), expected.size());
    // Shared across all drivers, so a tag claimed by two drivers fails the insert.
    std::set<uint16_t> seenTags;
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(first[i].id, second[i].id);
        EXPECT_EQ(first[i].details.shortName, expected[i].first);
        EXPECT_FALSE(first[i].details.longName.empty());
        EXPECT_EQ(first[i].details.formatTags, expected[i].second.size());
        std::vector<uint16_t> tags;
        uint32_t largest = 0;
        for (const auto& t : first[i].tags) {
            tags.push_back(t.formatTag);
            EXPECT_TRUE(seenTags.insert(t.formatTag).second) << "tag offered twice: " << t.formatTag;
            largest = std::max(largest, t.formatSize);
        }
        EXPECT_EQ(tags, expected[i].second);
        // A driver's maximum must equal its largest tag description, not merely bound it.
        EXPECT_EQ(first[i].maxFormatSize, largest);
        EXPECT_LE(first[i].maxFormatSize, kMaxStoredFormat);
    }
}

// Ids below zero and far past the table are both refused; a null handle yields size 0 rather than
// a result code.
TEST(CodecDrivers, BadIdsAndHandlesAreRefused) {
    HDriver h = nullptr;
    EXPECT_EQ(driverOpen(-1, h), Result::invalidHandle);
    EXPECT_EQ(driverOpen(1000, h), Result::invalidHandle);
    DriverDetails d;
    EXPECT_EQ(driverDetails(1000, d), Result::invalidHandle);
    EXPECT_EQ(driverMaxFormatSize(nullptr), 0u);
    EXPECT_EQ(formatTagEnum(nullptr, [](const FormatTagDetails&) { return true; }), Result::invalidHandle);
}

TEST(FormatTags, DetailsGiveNameAndDescriptionSize) {
    struct Case {
        uint16_t tag;
        uint32_t size;
        const char* name;
    };
    const Case cases[] = {
        {WAVE_FORMAT_PCM, 16, "PCM"},           {WAVE_FORMAT_ALAW, 18, "CCITT A-Law"},
        {WAVE_FORMAT_MULAW, 18, "CCITT u-Law"}, {WAVE_FORMAT_IMA_ADPCM, 20, "IMA ADPCM"},
        {WAVE_FORMAT_ADPCM, 50, "MS ADPCM"},    {WAVE_FORMAT_GSM610, 20, "GSM 6.10"},
    };
    for (const Case& c : cases) {
        FormatTagDetails d;
        ASSERT_EQ(formatTagDetails(c.tag, d), Result::ok) << c.tag;
        EXPECT_EQ(d.formatTag, c.tag);
        EXPECT_EQ(d.formatSize, c.size) << c.name;
        EXPECT_EQ(d.name, c.name);
    }
    FormatTagDetails d;
    EXPECT_EQ(formatTagDetails(0x55, d), Result::notPossible);  // MPEG layer 3: not a codec of ours
}

// For each driver and tag: the enumerated count matches standardFormats, no format repeats, each
// has the tag's size and carries the tag at offset 0.
TEST(Formats, StandardFormatsAreCompleteAndFitTheStoredFormat) {
    for (const DriverView& drv : allDrivers()) {
        for (const FormatTagDetails& tag : drv.tags) {
            SCOPED_TRACE(tag.name);
            auto formats = standardFormats(drv.id, tag.formatTag);
            EXPECT_EQ(formats.size(), tag.standardFormats);
            std::set<std::vector<uint8_t>> distinct(formats.begin(), formats.end());
            EXPECT_EQ(distinct.size(), formats.size());
            for (const auto& f : formats) {
                EXPECT_EQ(f.size(), tag.formatSize);
                EXPECT_LE(f.size(), drv.maxFormatSize);
                EXPECT_LE(f.size(), kMaxStoredFormat);
                EXPECT_EQ(rd16(f, 0), tag.formatTag);
                std::string text;
                EXPECT_EQ(formatDetails(f, text), Result::ok);
                // A 16-bit PCM source of the same rate and channels converts into it.
                WAVEFORMATEX src = pcmformat(static_cast<int>(rd32(f, 4)), rd16(f, 2), 16);
                HStream none = nullptr;
                EXPECT_EQ(streamOpen(none, bytesOf(src), f, kOpenQuery | kOpenNonRealtime), Result::ok)
                    << text;
                EXPECT_EQ(none, nullptr);
            }
        }
    }
}

TEST(Formats, PcmIsOfferedAtEveryRateSizeAndChannelCount) {
    std::set<std::tuple<uint32_t, uint16_t, uint16_t>> offered;
    // Driver 0 is PCM, first in table order; offsets 14, 12 and 8 hold bits, block align and
    // average bytes, e.g. 2 × 16 / 8 = 4 and 44100 × 4 = 176400.
    for (const auto& f : standardFormats(0, WAVE_FORMAT_PCM)) {
        offered.insert({rd32(f, 4), rd16(f, 14), rd16(f, 2)});
        EXPECT_EQ(rd16(f, 12), rd16(f, 2) * rd16(f, 14) / 8);
        EXPECT_EQ(rd32(f, 8), rd32(f, 4) * rd16(f, 12));
    }
    for (uint32_t rate : kStandardRates)
        for (uint16_t bits : {8, 16})
            for (uint16_t ch : {1, 2}) {
                EXPECT_TRUE(offered.count({rate, bits, ch})) << rate << "/" << bits << "/" << ch;
            }
}

// Expected format headers of the suggestion for a 16-bit PCM source.
struct SuggestCase {
    uint16_t tag;
    int srcRate, srcChannels;
    // When set, suggest must return nothing and the remaining fields are unused.
    bool refused;
    uint16_t channels;
    uint32_t rate, avgBytes;
    // cbSize and samplesPerBlock are checked only for non-PCM tags, and a samplesPerBlock of 0
    // skips its check.
    uint16_t blockAlign, bits, cbSize, samplesPerBlock;
};

TEST(Formats, SuggestionForPcmSources) {
    // The expected average bytes equal rate × blockAlign / samplesPerBlock rounded down, e.g. IMA
    // 8000 × 256 / 505 = 4055.4 → 4055, GSM 8000 × 65 / 320 = 1625.
    const SuggestCase cases[] = {
        {WAVE_FORMAT_PCM, 44100, 2, false, 2, 44100, 176400, 4, 16, 0, 0},
        {WAVE_FORMAT_PCM, 8000, 1, false, 1, 8000, 16000, 2, 16, 0, 0},
        {WAVE_FORMAT_ALAW, 8000, 1, false, 1, 8000, 8000, 1, 8, 0, 0},
        {WAVE_FORMAT_MULAW, 22050, 2, false, 2, 22050, 44100, 2, 8, 0, 0},
        {WAVE_FORMAT_IMA_ADPCM, 8000, 1, false, 1, 8000, 4055, 256, 4, 2, 505},
        {WAVE_FORMAT_IMA_ADPCM, 44100, 2, false, 2, 44100, 44251, 2048, 4, 2, 2041},
        {WAVE_FORMAT_ADPCM, 8000, 1, false, 1, 8000, 4096, 256, 4, 32, 500},
        {WAVE_FORMAT_ADPCM, 22050, 2, false, 2, 22050, 22311, 1024, 4, 32, 1012},
        // GSM 6.10 is 8 kHz mono only: any mono source gets it, a stereo one is refused.
        {WAVE_FORMAT_GSM610, 44100, 1, false, 1, 8000, 1625, 65, 0, 2, 320},
        {WAVE_FORMAT_GSM610, 8000, 2, true, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const SuggestCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag << " from " << c.srcRate << "/" << c.srcChannels);
        auto f = suggest(c.tag, c.srcRate, c.srcChannels);
        if (c.refused) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(rd16(f, 0), c.tag);
        EXPECT_EQ(rd16(f, 2), c.channels);
        EXPECT_EQ(rd32(f, 4), c.rate);
        EXPECT_EQ(rd32(f, 8), c.avgBytes);
        EXPECT_EQ(rd16(f, 12), c.blockAlign);
        EXPECT_EQ(rd16(f, 14), c.bits);
        // A PCM description ends at the bits field, with no cbSize.
        if (c.tag == WAVE_FORMAT_PCM) {
            EXPECT_EQ(f.size(), 16u);
            continue;
        }
        EXPECT_EQ(rd16(f, 16), c.cbSize);
        // The 18-byte header plus cbSize extra bytes, e.g. MS ADPCM 18 + 32 = 50.
        EXPECT_EQ(f.size(), 18u + c.cbSize);
        if (c.samplesPerBlock) {
            EXPECT_EQ(rd16(f, 18), c.samplesPerBlock);
        }
    }
}

// After samplesPerBlock at offset 18 comes the pair count at 20, then 4-byte pairs from 22; the
// cast restores the sign of negative coefficients.
TEST(Formats, MsAdpcmCarriesTheSevenCoefficientPairs) {
    auto f = suggest(WAVE_FORMAT_ADPCM, 8000, 1);
    ASSERT_EQ(f.size(), 50u);
    EXPECT_EQ(rd16(f, 20), 7);
    const int16_t pairs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                 {240, 0}, {460, -208}, {392, -232}};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(static_cast<int16_t>(rd16(f, 22 + 4 * i)), pairs[i][0]);
        EXPECT_EQ(static_cast<int16_t>(rd16(f, 24 + 4 * i)), pairs[i][1]);
    }
}

TEST(Formats, SuggestRefusesWhatItCannotDescribe) {
    fWaveFormat out{};
    WAVEFORMATEX pcm = pcmformat(44100, 1, 16);
    // An unknown tag, a buffer below the 50 bytes MS ADPCM needs, and a non-PCM source each fail
    // with the result named.
    EXPECT_EQ(formatSuggest(nullptr, pcm, 0x55, bytesOf(out)), Result::notPossible);
    uint8_t small[10];
    EXPECT_EQ(formatSuggest(nullptr, pcm, WAVE_FORMAT_ADPCM, small), Result::bufferTooSmall);
    WAVEFORMATEX notPcm = pcm;
    notPcm.wFormatTag = WAVE_FORMAT_ALAW;
    notPcm.wBitsPerSample = 8;
    notPcm.nBlockAlign = 1;
    EXPECT_EQ(formatSuggest(nullptr, notPcm, WAVE_FORMAT_PCM, bytesOf(out)), Result::notPossible);
    // A driver suggests only its own tags.
    HDriver pcmDriver = nullptr;
    // Driver 0 is the PCM driver in table order.
    ASSERT_EQ(driverOpen(0, pcmDriver), Result::ok);
    EXPECT_EQ(formatSuggest(pcmDriver, pcm, WAVE_FORMAT_ALAW, bytesOf(out)), Result::notPossible);
    EXPECT_EQ(formatSuggest(pcmDriver, pcm, WAVE_FORMAT_PCM, bytesOf(out)), Result::ok);
}

TEST(Formats, DetailsTextShowsRateBitsAndChannels) {
    struct Case {
        uint16_t tag;
        int rate, channels;
        const char* text;
    };
    // The GSM text shows no bit depth.
    const Case cases[] = {
        {WAVE_FORMAT_PCM, 44100, 2, "44.100 kHz, 16 Bit, Stereo"},
        {WAVE_FORMAT_ALAW, 8000, 1, "8.000 kHz, 8 Bit, Mono"},
        {WAVE_FORMAT_IMA_ADPCM, 11025, 2, "11.025 kHz, 4 Bit, Stereo"},
        {WAVE_FORMAT_GSM610, 8000, 1, "8.000 kHz, Mono"},
    };
    for (const Case& c : cases) {
        auto f = suggest(c.tag, c.rate, c.channels);
        std::string text;
        ASSERT_EQ(formatDetails(f, text), Result::ok);
        EXPECT_EQ(text, c.text);
    }
}

// Each case overwrites one 16-bit little-endian field of a valid 8000 Hz mono IMA header: channels
// at 2, block align at 12, cbSize at 16, samples per block at 18, where 505 is consistent and 504
// is not.
TEST(Formats, MalformedFormatsAreRefused) {
    auto ima = suggest(WAVE_FORMAT_IMA_ADPCM, 8000, 1);
    std::string text;
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
        Result expected;
    };
    const Case cases[] = {
        {"no channels", 2, 0, Result::invalidParam},
        {"five channels", 2, 5, Result::notPossible},
        {"block align not a power of two", 12, 300, Result::invalidParam},
        {"samples per block inconsistent", 18, 504, Result::invalidParam},
        {"cbSize beyond the buffer", 16, 40, Result::invalidParam},
    };
    for (const Case& c : cases) {
        // A fresh copy per case, so only one field is wrong at a time.
        auto f = ima;
        f[c.at] = static_cast<uint8_t>(c.value);
        f[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
        EXPECT_EQ(formatDetails(f, text), c.expected) << c.what;
    }
    // Twelve bytes stop before the bits field, too short for any description.
    EXPECT_EQ(formatDetails(std::span<const uint8_t>(ima).first(12), text), Result::invalidParam);
}

// What FFmpeg's own WAV muxer writes for the same codec is what readers
// expect. Average bytes per second are left out: FFmpeg writes a rounded
// bit-rate guess there for ADPCM.
TEST(Formats, FmtBytesMatchThoseFfmpegWrites) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    struct Case {
        uint16_t tag;
        int rate, channels;
        const char* encoder;
    };
    const Case cases[] = {
        {WAVE_FORMAT_ALAW, 8000, 1, "pcm_alaw"},           {WAVE_FORMAT_MULAW, 22050, 2, "pcm_mulaw"},
        {WAVE_FORMAT_IMA_ADPCM, 8000, 1, "adpcm_ima_wav"}, {WAVE_FORMAT_IMA_ADPCM, 44100, 2, "adpcm_ima_wav"},
        {WAVE_FORMAT_ADPCM, 16000, 1, "adpcm_ms"},         {WAVE_FORMAT_ADPCM, 48000, 2, "adpcm_ms"},
        {WAVE_FORMAT_GSM610, 8000, 1, "libgsm_ms"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        auto ours = suggest(c.tag, c.rate, c.channels);
        ASSERT_FALSE(ours.empty());
        std::string path = dir / (std::string(c.encoder) + std::to_string(c.rate) + ".wav");
        // A 0.2 s sine from the lavfi generator, encoded with our block align as block size so
        // both sides describe the same blocks.
        std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=d=0.2:sample_rate=" + std::to_string(c.rate) +
                          " -ac " + std::to_string(c.channels) + " -c:a " + c.encoder + " -block_size " +
                          std::to_string(rd16(ours, 12)) + " " + path;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        auto file = test::readFile(path);
        // The RIFF header takes 12 bytes, then the "fmt " id at 12, its size at 16 and its body
        // from 20.
        ASSERT_GT(file.size(), 20u + ours.size());
        ASSERT_EQ(std::string(file.begin() + 12, file.begin() + 16), "fmt ");
        ASSERT_EQ(rd32(file, 16), ours.size());
        std::vector<uint8_t> theirs(file.begin() + 20, file.begin() + 20 + static_cast<long>(ours.size()));
        // Copying our bytes over offsets 8–11 lets one whole-vector comparison check everything
        // else.
        for (size_t i = 8; i < 12; ++i) theirs[i] = ours[i];
        EXPECT_EQ(theirs, ours);
    }
}
