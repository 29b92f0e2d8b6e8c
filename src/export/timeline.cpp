/*
 * Lays recordings on the output timeline one piece at a time: `assembleTimeline` sorts the pieces
 * by estimated start and offers each to an `Assembler`, which keeps a cursor at the next frame the
 * sink needs. A piece is placed at its exact or estimated start and read in chunks. Frames behind
 * the cursor are dropped, so in an overlap the earlier piece wins. A stretch before a piece's
 * frames is written as zeros and noted as a gap. The first piece opened fixes the channel count
 * and calls `sink.begin`. `finish` then pads the rest with silence and reports the counts.
 */
#include "export/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace kord {

namespace {

// One buffer of this many frames times the channel count serves both for reading a piece and for
// writing silence.
constexpr int kChunkFrames = 8192;

class Assembler {
public:
    Assembler(int64_t from, int64_t to, int rate, FrameSink& sink, const std::function<void(int64_t)>& progress,
              const std::atomic<bool>* abort)
        : from_(from), to_(to), rate_(rate), cursor_(from), sink_(sink), progress_(progress), abort_(abort) {}

    // Once true, the remaining pieces are not offered at all.
    bool done() const { return cursor_ >= to_ || result_.aborted; }

    void take(const Piece& piece, const OpenPiece& open) {
        // Estimates may be off: a piece near the stretch is opened, and its
        // own frames decide.
        const int64_t slack = 2 * static_cast<int64_t>(rate_);
        // With a rate of 48000 the slack is 96000 frames: a piece whose estimated end lies 50000
        // frames behind the cursor is still opened, because its real frames may reach further than
        // the estimate says; one 100000 behind is skipped unopened.
        if (piece.end + slack <= cursor_ || piece.start - slack >= to_) return;
        std::unique_ptr<PieceSource> src = open(piece);
        if (src->rate() != rate_)
            throw std::runtime_error(piece.path + ": recorded at " + std::to_string(src->rate()) +
                                     " Hz, the channel's other recordings at " + std::to_string(rate_) + " Hz");
        // Only the first piece actually opened reaches this branch, so the sink begins exactly
        // once; if no piece is opened, `begin` is never called and `finish` writes nothing.
        if (channels_ == 0) {
            channels_ = src->channels();
            sink_.begin(rate_, channels_);
            buffer_.resize(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(channels_));
        } else if (src->channels() != channels_) {
            throw std::runtime_error(piece.path + ": " + std::to_string(src->channels()) +
                                     " channel(s), the ones before it " + std::to_string(channels_));
        }
        int64_t pos = 0;
        if (!src->exactStart(pos)) {
            pos = piece.start;
            // At 48000 Hz this is 4800 frames: a previous end of 1000000 and an estimate of
            // 1003000 differ by 3000, so the piece is placed at 1000000 and no short gap or
            // overlap appears.
            const auto follows = static_cast<int64_t>(std::llround(kFollowsWithinSeconds * rate_));
            if (havePrevEnd_ && std::llabs(pos - prevEnd_) <= follows) pos = prevEnd_;
        }
        if (pos >= to_) return;
        // Does nothing when the piece starts at or behind the cursor; that is the overlap case,
        // which the clipping below handles.
        silenceUpTo(pos);
        while (pos < to_ && !result_.aborted) {
            if (abort_ && abort_->load()) {
                result_.aborted = true;
                return;
            }
            const int n = src->read(buffer_.data(), kChunkFrames);
            if (n <= 0) break;
            // Frames before the cursor are already out (the one before this
            // overlapped it) or before the stretch.
            const int64_t lo = std::max(pos, cursor_), hi = std::min(pos + n, to_);
            if (hi > lo) {
                sink_.write(buffer_.data() + static_cast<size_t>(lo - pos) * static_cast<size_t>(channels_),
                            static_cast<int>(hi - lo));
                result_.recorded += hi - lo;
                advanceTo(hi);
            }
            // The position advances even when nothing was written, so a piece keeps being read
            // through the frames it shares with the one before.
            pos += n;
        }
        prevEnd_ = pos;
        havePrevEnd_ = true;
    }

    TimelineResult finish() {
        // Silence is added only when a sink was begun; `written` then counts frames from `from` to
        // wherever the cursor stopped.
        if (channels_ > 0 && !result_.aborted) silenceUpTo(to_);
        result_.written = cursor_ - from_;
        return std::move(result_);
    }

private:
    void silenceUpTo(int64_t pos) {
        pos = std::min(pos, to_);
        if (pos <= cursor_) return;
        // A gap that ends where the new one begins is extended instead, so [0,500) followed by
        // silence up to 800 becomes one gap, [0,800).
        if (!result_.gaps.empty() && result_.gaps.back().to == cursor_)
            result_.gaps.back().to = pos;
        else
            result_.gaps.push_back({cursor_, pos});
        // The buffer may still hold the last audio read, so it is zeroed before it is written out
        // as silence.
        std::fill(buffer_.begin(), buffer_.end(), int16_t{0});
        while (cursor_ < pos) {
            const auto n = static_cast<int>(std::min<int64_t>(kChunkFrames, pos - cursor_));
            sink_.write(buffer_.data(), n);
            advanceTo(cursor_ + n);
        }
    }

    void advanceTo(int64_t pos) {
        cursor_ = pos;
        if (progress_) progress_(cursor_ - from_);
    }

    const int64_t from_, to_;
    const int rate_;
    int64_t cursor_;
    int channels_ = 0;
    int64_t prevEnd_ = 0;
    bool havePrevEnd_ = false;
    std::vector<int16_t> buffer_;
    FrameSink& sink_;
    // Held by reference: the caller's function must outlive the Assembler, which
    // `assembleTimeline` guarantees.
    const std::function<void(int64_t)>& progress_;
    const std::atomic<bool>* abort_;
    TimelineResult result_;
};

}  // namespace

TimelineResult assembleTimeline(std::vector<Piece> pieces, int64_t from, int64_t to, int rate,
                                const OpenPiece& open, FrameSink& sink,
                                const std::function<void(int64_t)>& progress, const std::atomic<bool>* abort) {
    // The sort is stable, so pieces with the same estimated start keep the caller's order, and the
    // first of them wins the frames they share.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    Assembler a(from, to, rate, sink, progress, abort);
    for (const Piece& p : pieces) {
        if (a.done()) break;
        a.take(p, open);
    }
    return a.finish();
}

}  // namespace kord
