#pragma once
// Where a frame of a card's stream lies in time: the wall-clock time of one
// frame (the anchor, taken when the stream's first audio was delivered) and
// the count of frames since. Every later frame's time follows from the count,
// so files cut from one stream line up exactly: a file's first frame is the
// previous file's first frame plus the frames between them, whatever the
// clock did meanwhile. Only a new anchor (the stream restarted, audio was
// lost) moves the line; the gap then shows as the difference.
//
// Threads: values; the capture device keeps its stream's under its
// channel-list lock.
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace kord {

struct StreamPosition {
    bool known = false;
    SysTime anchor{};  // the wall-clock time of the anchor frame
    int rate = 0;      // frames per second of the stream
    int64_t frame = 0;  // frames after the anchor
};

// Where a frame lies as a Broadcast WAV file states it: the local date and
// time of day (whole seconds) and the samples since that day's local
// midnight, exact to the frame: counted on from the anchor's own offset, a
// day's samples taken off at each local midnight passed (a day of a clock
// change is an hour shorter or longer).
struct FrameOrigin {
    std::string date;  // "yyyy-mm-dd"
    std::string time;  // "hh:mm:ss"
    uint64_t timeReference = 0;
};
FrameOrigin originOf(const StreamPosition& p);

// A time reference at `fromRate` expressed at `toRate`, rounded to the
// nearest sample (files recorded or converted at another rate than the
// stream's).
uint64_t rescaleReference(uint64_t reference, int fromRate, int toRate);

}  // namespace kord
