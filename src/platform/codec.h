#pragma once
// What a recording ends up as: a WAV file (16-bit PCM or any format of the
// codec layer, given by the wave format kept beside the choice), an MP3 file,
// a FLAC file or an Opus file in Ogg. The settings file ("Codec") and the
// descriptor (`format`) store the choice as its number, 0 to 3; the numbers
// are never reused or reordered, so files written by earlier versions read
// as they always did.
//
// A stored number that is none of these (a hand-edited settings file, a
// descriptor written elsewhere) is kept as read and written back unchanged:
// the browser, the settings dialog and the file names show it as WAV, and a
// recording made with it is not final as recorded and is converted to MP3.
#include <cstdint>

namespace kord {

enum class Codec : int32_t {
    Wav = 0,
    Mp3 = 1,
    Flac = 2,
    Opus = 3,
};

static_assert(sizeof(Codec) == 4, "stored as a 32-bit number");

// The stored number and back; any number is kept as it is.
constexpr int32_t codecNumber(Codec c) { return static_cast<int32_t>(c); }
constexpr Codec codecFromNumber(int32_t n) { return static_cast<Codec>(n); }

// Whether a stored number is one this version knows.
constexpr bool knownCodec(Codec c) { return codecNumber(c) >= 0 && codecNumber(c) <= codecNumber(Codec::Opus); }

}  // namespace kord
