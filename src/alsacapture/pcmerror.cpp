/*
 * Builds the exception for a failed ALSA call, its message joining the call, ALSA's text and the
 * code.
 */
#include "alsacapture/pcmerror.h"

#include <alsa/asoundlib.h>

namespace kord::alsacapture {

EPcmError::EPcmError(const std::string& call, int code)
    : std::runtime_error("ALSA call failed: " + call + ": " + snd_strerror(code) + " (" +
                         std::to_string(code) + ")"),
      code_(code) {}

int pcmcheck(int code, const char* call) {
    // Non-negative results pass through, so callers can use the value.
    if (code < 0) throw EPcmError(call, code);
    return code;
}

}  // namespace kord::alsacapture
