#pragma once
// What the settings and format dialogs ask of the codec manager: the list of
// compressed formats the installed codecs can make from 16-bit PCM at a rate,
// the text that describes a format, whether a chosen format can be fed from
// the recorder's PCM, and the format text the settings dialog shows.
//
// Threads: any thread (the codec manager's driver and format operations read
// constant tables); the functions taking a `config` read only the record
// they are given.
#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/waveformat.h"

namespace kord::codecs {

// One entry of the format list: the format itself, ready to be stored, and
// its text "tag name<TAB>description<TAB>N kb/sec".
struct FormatChoice {
    fWaveFormat format{};
    std::string text;
};

struct FormatList {
    std::vector<FormatChoice> entries;
    // The entry selected at first: the last PCM mono entry, else the first
    // entry, else -1 for an empty list.
    int selected = -1;
};

// For each installed driver and each of its format tags, the format the
// driver suggests for PCM 16 bits at `freq`, first for a mono source, then for
// a stereo one; a codec that suggests nothing for a source adds no entry for
// it. Formats larger than the stored format record (531 bytes) are never
// offered.
FormatList formatlist(int freq);

// The format's tag name, two blanks and its description, such as
// "PCM  44.100 kHz, 16 Bit, Mono"; empty when the codec manager does not know
// the format.
std::string formatname(const fWaveFormat& format);

// Whether a conversion stream from PCM 16 bits at `rate` (mono when the
// candidate is mono, else stereo) into `candidate` could be opened.
bool compressible(const fWaveFormat& candidate, int rate);

// The settings dialog's format text: "WAV " and the format's name for WAV
// output, the MP3 settings for MP3 output, the compression level for FLAC,
// the bit rate for Opus.
std::string updateformatstring(const config& c);

}  // namespace kord::codecs
