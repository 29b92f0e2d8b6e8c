/*
 * Turns a codec table line plus a rate, a channel count and a sample size into the little-endian
 * format bytes of its family, and checks incoming format bytes against the same rules. buildFormat
 * and parseFormat share the block-size arithmetic of the ADPCM families and the fixed GSM block.
 * codecAvailable asks libavcodec once about every table line, and findCodec hands out only lines
 * that passed. The rd/wr helpers check no bounds, so each caller first checks the span's size.
 */
#include "codecs/codectable.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/ffmpeg.h"

namespace kord::codecs {

namespace {

constexpr size_t kCodecCount = std::size(kCodecTable);

// The fixed predictor pairs of MS ADPCM, as every reader expects them in the
// format (the encoder uses exactly these).
constexpr int16_t kMsAdpcmCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                                {240, 0}, {460, -208}, {392, -232}};

// Sample sizes sampleSizes hands out per family; GSM formats carry 0 as their sample size.
constexpr uint16_t kPcmSizes[] = {8, 16};
constexpr uint16_t kByteSizes[] = {8};
constexpr uint16_t kNibbleSizes[] = {4};
constexpr uint16_t kGsmSizes[] = {0};

// Span indexing here is unchecked: callers make sure offset plus 2 or 4 lies inside the span.
uint16_t rd16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t rd32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(rd16(b, at)) | static_cast<uint32_t>(rd16(b, at + 2)) << 16;
}
void wr16(std::span<uint8_t> b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void wr32(std::span<uint8_t> b, size_t at, uint32_t v) {
    wr16(b, at, v & 0xFFFF);
    wr16(b, at + 2, v >> 16);
}

// ADPCM block sizes grow with the rate so that a block lasts about 23 ms,
// the choice other WAV writers make: 256 bytes per channel up to 22 kHz...
uint16_t adpcmBlockAlign(uint32_t rate, uint16_t channels) {
    // Example: 44100 Hz stereo gives factor 4 and pow2 4, so 2048 bytes; 8000 Hz mono gives factor
    // 0, raised to 1, so 256 bytes; 384000 Hz stereo stops at pow2 16, 8192 bytes.
    uint32_t factor = rate / 11025;
    if (factor < 1) factor = 1;
    // ...rounded down to a power of two, which the encoders require, and at
    // most the 8192 bytes they take.
    uint32_t pow2 = 1;
    while (pow2 * 2 <= factor && 512u * channels * pow2 <= 8192) pow2 *= 2;
    return static_cast<uint16_t>(256 * channels * pow2);
}

// Each channel has a 4-byte header that supplies one frame, then 4-bit samples. Example: 256 bytes
// mono gives (256-4)*8/4+1 = 505 frames; 2048 bytes stereo gives 2041.
uint32_t imaSamplesPerBlock(uint32_t blockAlign, uint16_t channels) {
    return (blockAlign - 4u * channels) * 8 / (4u * channels) + 1;
}
// Each channel has a 7-byte header that supplies two frames. Example: 256 bytes mono gives
// (256-7)*2+2 = 500 frames; 2048 bytes stereo gives 2036.
uint32_t msSamplesPerBlock(uint32_t blockAlign, uint16_t channels) {
    return (blockAlign - 7u * channels) * 2 / channels + 2;
}
// A stored ADPCM block must be a power of two from 32 to 8192 bytes and larger than the headers of
// all channels; sizes from adpcmBlockAlign (256 and up) pass, while 48 or 16 fail.
bool adpcmBlockAlignValid(uint32_t blockAlign, uint16_t channels, uint32_t overheadPerChannel) {
    bool pow2 = blockAlign != 0 && (blockAlign & (blockAlign - 1)) == 0;
    return pow2 && blockAlign >= 32 && blockAlign <= 8192 && blockAlign > overheadPerChannel * channels;
}

}  // namespace

std::span<const uint16_t> sampleSizes(FmtLayout layout) {
    switch (layout) {
        case FmtLayout::Pcm:
            return kPcmSizes;
        case FmtLayout::G711:
            return kByteSizes;
        case FmtLayout::ImaAdpcm:
        case FmtLayout::MsAdpcm:
            return kNibbleSizes;
        case FmtLayout::Gsm610:
            return kGsmSizes;
    }
    return {};
}

bool codecAvailable(const CodecInfo& codec) {
    // The line's position in kCodecTable, used to look up the cached answer; callers here pass
    // references into the table.
    const size_t index = static_cast<size_t>(&codec - kCodecTable);
    if (index >= kCodecCount) return false;
    // PCM is always there: asking for it must not load the codec libraries.
    if (!codec.encoder) return true;
    // libavcodec's list does not change while the process runs: look once.
    static const std::array<bool, kCodecCount> available = [] {
        std::array<bool, kCodecCount> a{};
        const Ffmpeg* ff = ffmpeg();
        for (size_t i = 0; i < kCodecCount; ++i)
            a[i] = ff && kCodecTable[i].encoder && ff->avcodec_find_encoder_by_name(kCodecTable[i].encoder);
        return a;
    }();
    return available[index];
}

// The first available line of the tag, so a tag whose encoder is missing behaves as if it were not
// in the table.
const CodecInfo* findCodec(uint16_t tag) {
    for (const CodecInfo& c : kCodecTable)
        if (c.tag == tag && codecAvailable(c)) return &c;
    return nullptr;
}

size_t buildFormat(const CodecInfo& codec, uint32_t rate, uint16_t channels, uint16_t bits,
                   std::span<uint8_t> out) {
    // Refuses a channel count the codec does not take, a rate other than its fixed rate or outside
    // kMinRate..kMaxRate, and a sample size the family does not list.
    if (channels < 1 || channels > codec.maxChannels) return 0;
    if (codec.fixedRate ? rate != codec.fixedRate : rate < kMinRate || rate > kMaxRate) return 0;
    bool bitsOffered = false;
    for (uint16_t b : sampleSizes(codec.layout)) bitsOffered |= b == bits;
    if (!bitsOffered) return 0;

    // PCM is written as the 16-byte record, but callers hold WAVEFORMATEX-sized
    // buffers: fill its zero cbSize too when there is room.
    const size_t size = formatSize(codec.layout);
    // Example: PCM has size 16, but an 18-byte WAVEFORMATEX buffer gets both extra bytes zeroed,
    // giving cbSize 0; a 16-byte buffer is filled to 16 only.
    const size_t filled = std::max<size_t>(size, sizeof(WAVEFORMATEX));
    if (out.size() < size) return 0;
    std::memset(out.data(), 0, std::min(filled, out.size()));

    uint32_t blockAlign = 0, avgBytes = 0, extra = 0;
    switch (codec.layout) {
        case FmtLayout::Pcm:
        case FmtLayout::G711:
            // Example: 16-bit stereo at 44100 Hz gives blockAlign 4 and 176400 bytes per second.
            blockAlign = channels * bits / 8u;
            avgBytes = rate * blockAlign;
            break;
        case FmtLayout::ImaAdpcm: {
            blockAlign = adpcmBlockAlign(rate, channels);
            uint32_t spb = imaSamplesPerBlock(blockAlign, channels);
            // Bytes per second from whole blocks. Example: 8000 Hz mono with 256-byte blocks of
            // 505 frames gives 4055.
            avgBytes = static_cast<uint32_t>(uint64_t{rate} * blockAlign / spb);
            extra = 2;
            wr16(out, 18, spb);
            break;
        }
        case FmtLayout::MsAdpcm: {
            blockAlign = adpcmBlockAlign(rate, channels);
            uint32_t spb = msSamplesPerBlock(blockAlign, channels);
            avgBytes = static_cast<uint32_t>(uint64_t{rate} * blockAlign / spb);
            // cbSize 32 covers samples per block, the pair count and 7 pairs of 4 bytes, at
            // offsets 18, 20 and 22 to 49.
            extra = 32;
            wr16(out, 18, spb);
            wr16(out, 20, 7);
            for (int i = 0; i < 7; ++i) {
                wr16(out, 22 + 4 * i, static_cast<uint16_t>(kMsAdpcmCoefficients[i][0]));
                wr16(out, 24 + 4 * i, static_cast<uint16_t>(kMsAdpcmCoefficients[i][1]));
            }
            break;
        }
        case FmtLayout::Gsm610:
            // 320 frames in each 65-byte block: at the fixed 8000 Hz that is 1625 bytes per
            // second.
            blockAlign = 65;
            avgBytes = rate * 65 / 320;
            extra = 2;
            wr16(out, 18, 320);
            break;
    }
    wr16(out, 0, codec.tag);
    wr16(out, 2, channels);
    wr32(out, 4, rate);
    wr32(out, 8, avgBytes);
    wr16(out, 12, blockAlign);
    wr16(out, 14, bits);
    // PCM's 16-byte record has no cbSize field.
    if (size >= 18) wr16(out, 16, extra);
    return size;
}

Result parseFormat(std::span<const uint8_t> b, FormatInfo& out) {
    if (b.size() < 16) return Result::invalidParam;
    const uint16_t tag = rd16(b, 0);
    const CodecInfo* codec = findCodec(tag);
    // The tag is unknown or its encoder is missing: a usable shape, but nothing here can write it.
    if (!codec) return Result::notPossible;

    FormatInfo f;
    f.codec = codec;
    f.tag = tag;
    f.channels = rd16(b, 2);
    f.rate = rd32(b, 4);
    f.blockAlign = rd16(b, 12);
    f.bits = rd16(b, 14);

    // Codec bytes after the header: only non-PCM formats have a cbSize.
    uint16_t cbSize = 0;
    if (codec->layout != FmtLayout::Pcm) {
        // cbSize is bounded by the caller's span and by the largest stored format, so the reads
        // below stay inside the span once each family's cbSize minimum holds.
        if (b.size() < sizeof(WAVEFORMATEX)) return Result::invalidParam;
        cbSize = rd16(b, 16);
        if (sizeof(WAVEFORMATEX) + cbSize > b.size() || sizeof(WAVEFORMATEX) + cbSize > kMaxStoredFormat)
            return Result::invalidParam;
    }
    if (f.channels == 0 || f.rate == 0) return Result::invalidParam;
    if (f.channels > codec->maxChannels) return Result::notPossible;
    if (codec->fixedRate ? f.rate != codec->fixedRate : f.rate < kMinRate || f.rate > kMaxRate)
        return Result::notPossible;
    bool bitsOffered = false;
    for (uint16_t s : sampleSizes(codec->layout)) bitsOffered |= s == f.bits;
    if (!bitsOffered) return Result::notPossible;

    switch (codec->layout) {
        case FmtLayout::Pcm:
        case FmtLayout::G711:
            // PCM and G.711 blocks are one frame: for example, 8-bit stereo must say 2.
            if (f.blockAlign != f.channels * f.bits / 8) return Result::invalidParam;
            break;
        case FmtLayout::ImaAdpcm:
            // A cbSize of at least 2 means bytes 18 and 19 exist; samples per block must equal
            // what the block size gives, as buildFormat derives it.
            if (cbSize < 2 || !adpcmBlockAlignValid(f.blockAlign, f.channels, 4)) return Result::invalidParam;
            f.samplesPerBlock = rd16(b, 18);
            if (f.samplesPerBlock != imaSamplesPerBlock(f.blockAlign, f.channels))
                return Result::invalidParam;
            break;
        case FmtLayout::MsAdpcm:
            if (cbSize < 32 || !adpcmBlockAlignValid(f.blockAlign, f.channels, 7))
                return Result::invalidParam;
            f.samplesPerBlock = rd16(b, 18);
            if (f.samplesPerBlock != msSamplesPerBlock(f.blockAlign, f.channels) || rd16(b, 20) != 7)
                return Result::invalidParam;
            // The encoder predicts with the standard pairs only.
            for (int i = 0; i < 7; ++i)
                if (static_cast<int16_t>(rd16(b, 22 + 4 * i)) != kMsAdpcmCoefficients[i][0] ||
                    static_cast<int16_t>(rd16(b, 24 + 4 * i)) != kMsAdpcmCoefficients[i][1])
                    return Result::notPossible;
            break;
        case FmtLayout::Gsm610:
            // bits was already checked to be 0, the only GSM sample size.
            if (cbSize < 2 || f.blockAlign != 65 || rd16(b, 18) != 320) return Result::invalidParam;
            f.samplesPerBlock = 320;
            break;
    }
    // `out` is written only on success and keeps its old value on any error.
    out = f;
    return Result::ok;
}

}  // namespace kord::codecs
