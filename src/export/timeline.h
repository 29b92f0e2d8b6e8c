#pragma once
// Lays the recordings of one channel on a timeline and hands out exactly the
// frames of a stretch of it: each recording placed by its first frame's
// position, a stretch nobody recorded filled with silence, the frames two
// recordings share (files that overlap) taken once, from the earlier one.
//
// Positions are frames counted from the start of the local calendar's epoch
// at the recordings' rate, so a recording's first frame and a time of day the
// user gives compare exactly.
//
// Threads: one caller at a time; the sources and the sink are called on it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kord {

// One recording's audio, opened: frames in order from its first.
class PieceSource {
public:
    virtual ~PieceSource() = default;
    virtual int rate() const = 0;
    virtual int channels() const = 0;
    // The first frame's exact position, when the file says (a time
    // reference); otherwise the piece's own estimate stands.
    virtual bool exactStart(int64_t& frame) const = 0;
    // Up to `frames` interleaved 16-bit frames; 0 at the end. Throws
    // std::runtime_error for audio that cannot be decoded.
    virtual int read(int16_t* out, int frames) = 0;
};

struct Piece {
    std::string path;
    int64_t start = 0;  // estimated position of the first frame
    int64_t end = 0;    // estimated position after the last frame
};

// Where the frames go: interleaved 16-bit, `channels` per frame.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Called once, before any frames.
    virtual void begin(int rate, int channels) = 0;
    virtual void write(const int16_t* frames, int count) = 0;
};

struct Gap {
    int64_t from = 0, to = 0;  // positions, `to` excluded
};

struct TimelineResult {
    int64_t recorded = 0;  // frames that came from recordings
    int64_t written = 0;   // all frames handed to the sink
    std::vector<Gap> gaps;
    bool aborted = false;
};

// Opens a piece; throws std::runtime_error with the reason when it cannot.
using OpenPiece = std::function<std::unique_ptr<PieceSource>(const Piece&)>;

// A piece without an exact start that begins within this many frames of
// where the one before it ended is taken to follow it directly: the
// recorder splits without losing a frame, and an estimate from a clock is
// off by a few milliseconds.
constexpr double kFollowsWithinSeconds = 0.1;

// Hands the sink the frames of [from, to) at `rate`: `pieces` in any order.
// Every piece the stretch reaches is opened (its rate must be `rate` and
// all must have the channel count of the first; otherwise std::runtime_error
// naming the file). `progress` gets the frames handed out so far.
TimelineResult assembleTimeline(std::vector<Piece> pieces, int64_t from, int64_t to, int rate,
                                const OpenPiece& open, FrameSink& sink,
                                const std::function<void(int64_t)>& progress = {},
                                const std::atomic<bool>* abort = nullptr);

}  // namespace kord
