#pragma once
// The signal driver: a virtual card that stands for sound hardware on a machine
// without any. Each input plays a WAV file (looped) or a generated sine, noise,
// counting ramp or silence, converted to the configured sample type, paced by a
// real-time thread that wakes at absolute deadlines of the monotonic clock
// (start + frames / rate, so it never drifts).
//
// Configuration: keys of its driver file, overridden by the keys of the file
// that "config" names (relative paths are taken from the naming file's folder):
//
//   inputs      = 8            number of inputs (1 .. 256)
//   rate        = 48000        initial sample rate
//   rates       = 8000,11025,16000,22050,32000,44100,48000,88200,96000
//                              rates it can run at (the initial rate always)
//   buffersize  = 512          preferred period in frames
//   buffermin   = <buffersize> minimum period
//   buffermax   = <buffersize> maximum period
//   granularity = 0            step between min and max (-1: powers of two)
//   sampletype  = Int32LSB     any of the 18 sample type names or codes
//   wavfolder   = <folder>     input n plays the n-th WAV file of the folder (sorted)
//   input.N     = <source>     source of input N (1-based), overriding the folder:
//                                sine[:frequency[:amplitude]]  (default 220 x N Hz, 0.5)
//                                noise[:amplitude]
//                                ramp         float k/32767, k counting -32767 .. 32767
//                                silence
//                                wav:<file>   looped; first channel; resampled linearly
//   input.N.name = <text>      channel name (default "Input N")
//   drivername  = KORD Signal  the driver name it reports ("name" is the driver
//                              file's key name)
//   fail        = <text>       opening fails with this error message (for tests)
//   notify      = 0            every N periods the period thread sends the host the next
//                              of: latency changed (the latency toggles), reset request,
//                              sample rate changed (same rate), buffer size changed
//                              (same size); 0 sends none (for tests of event storms)
//
// The default (no keys at all) is a usable card: 8 inputs of tones, 48000 Hz.
#include <cstdint>

namespace kord::signal {

// Control requests of this driver, for tests and tools (0: done).
enum : int32_t {
    // arg: int32_t* notice: sends the host that notice at once (KORD_NOTICE_RESET ...).
    kSignalPostNotice = 0x4B530001,
    // arg: double* rate: adopts the rate as if the clock changed and notifies the host.
    kSignalSimulateRateChange = 0x4B530002,
    // arg: SignalStats*: counters since it was opened.
    kSignalGetStats = 0x4B530003,
};

struct SignalStats {
    int64_t periods;  // periods delivered
    int64_t starts;   // successful starts
};

}  // namespace kord::signal
