// The format choices of the settings dialogs: the list the installed codecs
// suggest for a rate, a format's text, and the check that the recorder's PCM
// can be compressed into a chosen format.
#include "codecs/formatchoice.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kord;
using namespace kord::codecs;

namespace {

const FormatChoice* find(const FormatList& l, uint16_t tag, int channels) {
    for (const FormatChoice& c : l.entries)
        if (c.format.fx.wFormatTag == tag && c.format.fx.nChannels == channels) return &c;
    return nullptr;
}

}  // namespace

TEST(FormatChoice, ListHoldsTheSuggestionsForMonoAndStereo) {
    for (int rate : {8000, 22050, 44100}) {
        SCOPED_TRACE(rate);
        const FormatList l = formatlist(rate);
        // At most one mono and one stereo entry per codec.
        const FormatChoice* pcm = find(l, WAVE_FORMAT_PCM, 1);
        ASSERT_NE(pcm, nullptr);
        EXPECT_EQ(pcm->format.fx.nSamplesPerSec, static_cast<uint32_t>(rate));
        EXPECT_EQ(pcm->format.fx.wBitsPerSample, 16);
        ASSERT_GE(l.selected, 0);
        EXPECT_EQ(&l.entries[static_cast<size_t>(l.selected)], pcm);  // PCM mono is selected
        EXPECT_NE(find(l, WAVE_FORMAT_PCM, 2), nullptr);
        EXPECT_NE(find(l, WAVE_FORMAT_IMA_ADPCM, 2), nullptr);
        // GSM 6.10 is mono only at its one rate: no stereo suggestion.
        const FormatChoice* gsm = find(l, WAVE_FORMAT_GSM610, 1);
        ASSERT_NE(gsm, nullptr);
        EXPECT_EQ(gsm->format.fx.nSamplesPerSec, 8000u);
        EXPECT_EQ(find(l, WAVE_FORMAT_GSM610, 2), nullptr);
        for (const FormatChoice& c : l.entries) {
            EXPECT_LE(
                sizeof(WAVEFORMATEX) + (c.format.fx.wFormatTag == WAVE_FORMAT_PCM ? 0 : c.format.fx.cbSize),
                sizeof(fWaveFormat));
            EXPECT_TRUE(compressible(c.format, rate)) << c.text;
        }
    }
}

TEST(FormatChoice, EntryAndFormatTexts) {
    const FormatList l = formatlist(44100);
    const FormatChoice* pcm = find(l, WAVE_FORMAT_PCM, 1);
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->text, "PCM\t44.100 kHz, 16 Bit, Mono\t86 kb/sec");
    const FormatChoice* alaw = find(l, WAVE_FORMAT_ALAW, 2);
    ASSERT_NE(alaw, nullptr);
    EXPECT_EQ(alaw->text, "CCITT A-Law\t44.100 kHz, 8 Bit, Stereo\t86 kb/sec");

    fWaveFormat f;
    pcmformat(22050, 2, 16, f);
    EXPECT_EQ(formatname(f), "PCM  22.050 kHz, 16 Bit, Stereo");
    config c;
    defaultconfig(c);
    c.format = f;
    EXPECT_EQ(updateformatstring(c), "WAV PCM  22.050 kHz, 16 Bit, Stereo");
    c.codec = Codec::Mp3;
    EXPECT_EQ(updateformatstring(c), "MP3 Mode: CBR; Bitrate: 128 Kb/s; CRC Enabled;");
    c.codec = Codec::Flac;
    c.flacopus.flaclevel = 8;
    EXPECT_EQ(updateformatstring(c), "FLAC Compression Level: 8;");
    c.codec = Codec::Opus;
    EXPECT_EQ(updateformatstring(c), "Opus Bitrate: 96 Kb/s;");
}

TEST(FormatChoice, FormatsThatCannotBeUsed) {
    fWaveFormat unknown;
    pcmformat(44100, 1, 16, unknown);
    unknown.fx.wFormatTag = 0x7777;
    fWaveFormat oversized = find(formatlist(44100), WAVE_FORMAT_ADPCM, 1)->format;
    oversized.fx.cbSize = 600;  // claims more bytes than the stored record holds
    fWaveFormat badBits;
    pcmformat(44100, 1, 12, badBits);
    for (const fWaveFormat* f : {&unknown, &oversized, &badBits})
        EXPECT_FALSE(compressible(*f, 44100)) << f->fx.wFormatTag;
    EXPECT_EQ(formatname(unknown), "");
    EXPECT_EQ(formatname(oversized), "");
}
