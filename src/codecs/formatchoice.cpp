/*
 * Asks each installed codec driver, for every format tag it offers, to suggest a format for 16-bit
 * PCM at a rate, and names, describes and checks stored formats for the settings dialogs.
 * usedBytes decides how many bytes of an fWaveFormat record are handed to the codec manager, and
 * every path rejects a format whose size exceeds that record before handing it on. A driver that
 * fails to open is skipped, and each driver that opens is closed once its tags have been
 * enumerated.
 */
#include "codecs/formatchoice.h"

#include <algorithm>
#include <cstring>

#include "codecs/codecs.h"

namespace kord::codecs {

namespace {

// Bytes a format occupies: the 18-byte header and its extra bytes, but never
// less than the 16 of a plain PCM description.
size_t usedBytes(const fWaveFormat& f) {
    return f.fx.wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + f.fx.cbSize;
}

void addSuggestions(HDriver drv, const FormatTagDetails& tag, int freq, FormatList& list) {
    for (int channels : {1, 2}) {
        const WAVEFORMATEX source = pcmformat(freq, channels, 16);
        fWaveFormat f{};
        f.fx.wFormatTag = tag.formatTag;
        // The tag is set before asking, so the driver suggests a format of this tag; a refusal
        // only skips this channel count, and the other may still add an entry.
        if (formatSuggest(drv, source, tag.formatTag, bytesOf(f)) != Result::ok) continue;
        // A format that does not fit the stored record could never be kept.
        if (usedBytes(f) > sizeof(fWaveFormat)) continue;
        std::string description;
        if (formatDetails(bytesOf(f).first(usedBytes(f)), description) != Result::ok) continue;
        FormatChoice c;
        c.format = f;
        c.text =
            tag.name + "\t" + description + "\t" + std::to_string(f.fx.nAvgBytesPerSec / 1024) + " kb/sec";
        list.entries.push_back(std::move(c));
        // Checked after every push, so with several PCM mono entries the last one stays selected.
        if (f.fx.wFormatTag == WAVE_FORMAT_PCM && f.fx.nChannels == 1)
            list.selected = static_cast<int>(list.entries.size()) - 1;
    }
}

}  // namespace

FormatList formatlist(int freq) {
    FormatList list;
    // Every callback returns true so that enumeration goes on past drivers and tags that add
    // nothing.
    driverEnum([&](DriverId id) {
        HDriver drv = nullptr;
        if (driverOpen(id, drv) != Result::ok) return true;
        formatTagEnum(drv, [&](const FormatTagDetails& tag) {
            addSuggestions(drv, tag, freq, list);
            return true;
        });
        driverClose(drv);
        return true;
    });
    if (list.selected < 0 && !list.entries.empty()) list.selected = 0;
    return list;
}

std::string formatname(const fWaveFormat& format) {
    if (usedBytes(format) > sizeof(fWaveFormat)) return {};
    FormatTagDetails tag;
    if (formatTagDetails(format.fx.wFormatTag, tag) != Result::ok) return {};
    std::string description;
    if (formatDetails(bytesOf(format).first(usedBytes(format)), description) != Result::ok) return {};
    return tag.name + "  " + description;
}

// Any channel count other than 1 is fed as stereo (6 channels gives a 2-channel source);
// kOpenQuery means streamOpen keeps no stream, so nothing has to be closed.
bool compressible(const fWaveFormat& candidate, int rate) {
    if (usedBytes(candidate) > sizeof(fWaveFormat)) return false;
    const WAVEFORMATEX source = pcmformat(rate, candidate.fx.nChannels == 1 ? 1 : 2, 16);
    HStream none = nullptr;
    return streamOpen(none, bytesOf(source), bytesOf(candidate).first(usedBytes(candidate)),
                      kOpenQuery | kOpenNonRealtime) == Result::ok;
}

std::string updateformatstring(const config& c) {
    // Only the MP3 text depends on the rate, taken from the record through cfgRate; any codec not
    // named here is shown as WAV.
    if (c.codec == Codec::Mp3) return getmp3string(c.mp3, cfgRate(c));
    if (c.codec == Codec::Flac) return getflacstring(c.flacopus);
    if (c.codec == Codec::Opus) return getopusstring(c.flacopus);
    return "WAV " + formatname(c.format);
}

}  // namespace kord::codecs
