#pragma once
// A free name for a new recording. Two recordings of a channel can start
// within one second (a voice-activated channel that closes and reopens, a rate
// change): the later ones get "-2", "-3", ... instead of overwriting the first
// file or its descriptor, however many there are.
#include <string>

namespace kord {

// `base` with the number `n` (1: no number) and the extension.
std::string numberedName(const std::string& base, int n, const char* ext);
// The first number from `from` on for which neither `audioBase` + ".wav" nor
// `kordBase` + ".kord" exists, assuming numbers are taken from the low end:
// probes double until one is free, then halve the gap, so a thousand taken
// names cost about twenty look-ups rather than a thousand.
int freeRecordingNumber(const std::string& audioBase, const std::string& kordBase, int from = 1);
// Creates `path` only when nothing is there (the name is then ours); false
// when something already is. Other failures are left to whoever opens the
// file next, which reports them: true.
bool claimNewFile(const std::string& path);

}  // namespace kord
