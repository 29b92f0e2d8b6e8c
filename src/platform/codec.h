#pragma once
// What a recording ends up as: a WAV file (16-bit PCM or any format of the
// codec layer, given by the wave format kept beside the choice) or an MP3
// file. The settings file ("Codec") and the descriptor (`format`) store the
// choice as its number, 0 or 1.
//
// A stored number that is neither (a hand-edited settings file, a descriptor
// written elsewhere) is kept as read and written back unchanged: the browser,
// the settings dialog and the file names show it as WAV, and a recording made
// with it is not final as recorded and is converted to MP3.
#include <cstdint>

namespace kord {

enum class Codec : int32_t {
    Wav = 0,
    Mp3 = 1,
};

static_assert(sizeof(Codec) == 4, "stored as a 32-bit number");

// The stored number and back; any number is kept as it is.
constexpr int32_t codecNumber(Codec c) { return static_cast<int32_t>(c); }
constexpr Codec codecFromNumber(int32_t n) { return static_cast<Codec>(n); }

}  // namespace kord
