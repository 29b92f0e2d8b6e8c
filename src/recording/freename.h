#pragma once
// A free name for a new recording. Two recordings of a channel can start
// within one second (a voice-activated channel that closes and reopens, a rate
// change): the later ones get "-2", "-3", ... instead of overwriting the first
// file or its descriptor, however many there are.
#include <string>

#include "platform/folderfd.h"

namespace kord {

// `base` with the number `n` (1: no number) and the extension.
std::string numberedName(const std::string& base, int n, const char* ext);
// The first number from `from` on for which neither `audioBase` + ".wav" nor
// `kordBase` + ".kord" exists, assuming numbers are taken from the low end:
// probes double until one is free, then halve the gap, so a thousand taken
// names cost about twenty look-ups rather than a thousand.
int freeRecordingNumber(const std::string& audioBase, const std::string& kordBase, int from = 1);
// Creates `name` in the folder `dir` only when nothing is there, not even a
// link (the name is then ours), and returns the new file open for reading and
// writing: the recording is written through it, never reopened by name.
// Invalid with `err` EEXIST when something already is there, or with the
// system's error when the file cannot be made.
UniqueFd claimNewFile(int dir, const std::string& name, int& err);

}  // namespace kord
