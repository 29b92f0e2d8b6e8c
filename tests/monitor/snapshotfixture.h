#pragma once
// A small snapshot with the awkward cases a monitoring system meets: a name
// with quotes, a backslash and a line break, a name that is not UTF-8, a
// folder whose hours left are not known yet.
#include "monitor/snapshot.h"

namespace kord::test {

inline StatusSnapshot smallSnapshot() {
    StatusSnapshot s;
    s.program = "kordasio";
    s.pid = 4242;
    s.time = 1797199514;
    s.cards = {{"KORD Signal Generator", "running", 48000, 3}, {"USB \"Desk\"", "unavailable", 44100, 0}};
    ChannelSnapshot studio;
    studio.name = "Studio \"A\"\\1\nlive";
    studio.card = "KORD Signal Generator";
    studio.armed = true;
    studio.recording = true;
    studio.file = "/rec/2026-12-13-Studio.wav";
    studio.fileSeconds = 12.5;
    studio.fileBytes = 1200000;
    studio.recordedSecondsTotal = 3612.25;
    studio.peakDbfs = -6.5;
    studio.alarms = {"clipping"};
    ChannelSnapshot latin;
    latin.name = "Caf\xE9";  // Latin-1, not UTF-8
    latin.card = "USB \"Desk\"";
    latin.armed = true;
    latin.notRecording = "the folder cannot be written";
    s.channels = {studio, latin};
    s.folders = {{"/rec", 5000000000ULL, 12.5}, {"/spare", 1000, -1}};
    s.conversionQueue = 7;
    s.alarms = {{"clipping", studio.name, "full scale for 2 s", 1797199500},
                {"card-unavailable", "USB \"Desk\"", "the card is lost", 1797199400}};
    return s;
}

}  // namespace kord::test
