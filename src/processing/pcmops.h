#pragma once
// Sample operations of the converter, in place on blocks of 16-bit PCM.
// Any thread; they touch only the buffer they are given.
#include <cstdint>

namespace kord {

// Multiplies every sample by `gain` in single precision, clips to the 16-bit
// range and rounds to the nearest integer, ties to even.
void normalize(int16_t* samples, uint32_t bytes, float gain);
// Interleaved stereo to mono: each frame becomes L/2 + R/2, each half truncated
// toward zero. Returns the new byte count (2 bytes per whole frame).
uint32_t tomono(int16_t* samples, uint32_t bytes);
// Mono to stereo: each sample is written twice. The buffer must hold twice the
// bytes. Returns the new byte count (4 bytes per whole sample).
uint32_t tostereo(int16_t* samples, uint32_t bytes);

}  // namespace kord
