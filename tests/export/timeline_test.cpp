// The timeline hands out exactly the frames of a stretch: every case's output
// must be the counting ramp of the positions it covers (zero where nobody
// recorded), as long as the stretch, whatever the pieces' order, estimates,
// overlaps and gaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "export/timeline.h"

namespace kord {
namespace {

// Every fake piece runs at this rate unless its FakePiece says otherwise.
constexpr int kRate = 8000;
// Midday of some day, in frames: positions are large numbers in real use.
constexpr int64_t kBase = 46000LL * 86400 * kRate + 12LL * 3600 * kRate;

int16_t ramp(int64_t pos) { return static_cast<int16_t>(static_cast<uint16_t>(pos * 3 + 1)); }

// One file as the test sees it: where its audio truly starts, how much it holds, and how wrong its
// descriptor is.
struct FakePiece {
    int64_t exact;          // true first frame, from kBase
    int64_t frames;         // how many the file holds
    int64_t estimateOff = 0;  // the descriptor's start minus the true one
    bool hasRef = true;
    int64_t estimateFrames = -1;  // the descriptor's length (-1: `frames`)
    int rate = kRate;
    int channels = 1;
};

// Serves a FakePiece as a file: its exact start is the true position, and its audio is the ramp at
// the true positions, so any frame placed wrongly shows in the output.
class RampSource : public PieceSource {
public:
    explicit RampSource(const FakePiece& p) : p_(p) {}
    int rate() const override { return p_.rate; }
    int channels() const override { return p_.channels; }
    // The position is filled in even without a reference; only the return value says whether it
    // may be used.
    bool exactStart(int64_t& frame) const override {
        frame = kBase + p_.exact;
        return p_.hasRef;
    }
    // Writes up to `frames` interleaved frames, the same ramp value on every channel, and returns
    // how many; at_ keeps the place between calls, and 0 comes back once the piece is used up.
    int read(int16_t* out, int frames) override {
        int n = 0;
        for (; n < frames && at_ < p_.frames; ++n, ++at_)
            for (int c = 0; c < p_.channels; ++c) out[n * p_.channels + c] = ramp(kBase + p_.exact + at_);
        return n;
    }

private:
    FakePiece p_;
    int64_t at_ = 0;
};

// Records what the timeline hands the sink: the format from begin, how often begin was called, and
// every sample written.
struct Collect : FrameSink {
    int rate = 0, channels = 0, begun = 0;
    std::vector<int16_t> frames;
    void begin(int r, int c) override {
        rate = r;
        channels = c;
        ++begun;
    }
    // n counts frames, so n × channels samples are appended, using the channel count begin stored.
    void write(const int16_t* f, int n) override { frames.insert(frames.end(), f, f + n * channels); }
};

// Builds the Pieces as descriptors would: each starts at its estimate (true start + estimateOff)
// and ends after estimateFrames or, when that is -1, frames; the path is the piece's index, which
// the factory turns back into its FakePiece.
TimelineResult assemble(const std::vector<FakePiece>& fakes, int64_t from, int64_t to, Collect& sink) {
    std::vector<Piece> pieces;
    for (size_t i = 0; i < fakes.size(); ++i) {
        const FakePiece& f = fakes[i];
        const int64_t start = kBase + f.exact + f.estimateOff;
        pieces.push_back({std::to_string(i), start, start + (f.estimateFrames < 0 ? f.frames : f.estimateFrames)});
    }
    return assembleTimeline(
        pieces, kBase + from, kBase + to, kRate,
        [&](const Piece& p) { return std::make_unique<RampSource>(fakes[std::stoul(p.path)]); }, sink);
}

TEST(Timeline, HandsOutExactlyTheStretchAsTheRecordingsHoldIt) {
    struct Case {
        const char* what;
        std::vector<FakePiece> pieces;
        int64_t from, to;
        std::vector<Gap> gaps;  // from kBase
    };
    // Gaps are relative to kBase, and an empty list means the stretch must come out whole; in the
    // cut-short case the descriptor claims 16000 frames but the file holds 10000, so 10000..16000
    // must be silence.
    const Case cases[] = {
        {"splits with references, estimates 30 ms late",
         {{0, 16000, 240}, {16000, 16000, 240}, {32000, 16000, 240}}, 8000, 40000, {}},
        // Without references the first file's estimate is all there is.
        {"splits without references: estimates near the end before are taken as following it",
         {{0, 16000, 0, false}, {16000, 16000, -240, false}, {32000, 16000, 500, false}}, 8000, 40000, {}},
        {"files that overlap by a second", {{0, 16000}, {8000, 16000}, {16000, 16000}}, 4000, 30000, {}},
        {"a gap between two files", {{0, 16000}, {28000, 12000}}, 0, 40000, {{16000, 28000}}},
        {"a stretch reaching past both ends", {{8000, 8000}}, 0, 24000, {{0, 8000}, {16000, 24000}}},
        {"a restart's gap, estimates only", {{0, 16000, 0, false}, {32000, 16000, 0, false}}, 0, 48000,
         {{16000, 32000}}},
        {"pieces given in any order", {{32000, 16000}, {0, 16000}, {16000, 16000}}, 1, 47999, {}},
        {"a file cut short of its descriptor", {{0, 10000, 0, true, 16000}, {16000, 16000}}, 0, 32000,
         {{10000, 16000}}},
        {"the stretch inside one file", {{0, 80000}}, 12345, 12346, {}},
        {"stereo", {{0, 16000, 0, true, -1, kRate, 2}, {16000, 16000, 0, true, -1, kRate, 2}}, 100, 31000, {}},
    };
    for (const Case& c : cases) {
        Collect sink;
        const TimelineResult r = assemble(c.pieces, c.from, c.to, sink);
        // The channel count comes from the first piece; every case uses one count for all its
        // pieces.
        const int ch = c.pieces[0].channels;
        // begin must be called exactly once, however many pieces the stretch crosses.
        ASSERT_EQ(sink.begun, 1) << c.what;
        EXPECT_EQ(r.written, c.to - c.from) << c.what;
        ASSERT_EQ(sink.frames.size(), static_cast<size_t>((c.to - c.from) * ch)) << c.what;
        std::vector<Gap> gaps;
        for (const Gap& g : r.gaps) gaps.push_back({g.from - kBase, g.to - kBase});
        ASSERT_EQ(gaps.size(), c.gaps.size()) << c.what;
        int64_t silent = 0;
        for (size_t i = 0; i < gaps.size(); ++i) {
            EXPECT_EQ(gaps[i].from, c.gaps[i].from) << c.what;
            EXPECT_EQ(gaps[i].to, c.gaps[i].to) << c.what;
            silent += gaps[i].to - gaps[i].from;
        }
        // recorded is the stretch minus its silence, e.g. 40000 − 12000 = 28000 for the gap
        // between two files.
        EXPECT_EQ(r.recorded, c.to - c.from - silent) << c.what;
        int64_t wrong = 0, first = -1;
        for (int64_t p = c.from; p < c.to; ++p) {
            bool inGap = false;
            for (const Gap& g : c.gaps) inGap |= p >= g.from && p < g.to;
            for (int k = 0; k < ch; ++k) {
                const int16_t want = inGap ? 0 : ramp(kBase + p);
                // wrong++ == 0 is true only on the first mismatch, so first keeps the earliest
                // wrong position.
                if (sink.frames[static_cast<size_t>((p - c.from) * ch + k)] != want && wrong++ == 0) first = p;
            }
        }
        EXPECT_EQ(wrong, 0) << c.what << ": first wrong frame at " << first;
    }
}

TEST(Timeline, ReachingNoRecordingBeginsNothing) {
    Collect sink;
    // The piece ends at 16000 and the stretch starts at 100000, so nothing overlaps and the sink
    // must never be begun.
    const TimelineResult r = assemble({{0, 16000}}, 100000, 120000, sink);
    EXPECT_EQ(sink.begun, 0);
    EXPECT_EQ(r.recorded, 0);
    EXPECT_TRUE(sink.frames.empty());
}

TEST(Timeline, AFileOfAnotherRateOrChannelCountStopsItNamingTheFile) {
    struct Case {
        const char* what;
        FakePiece second;
        const char* says;
    };
    // Messages start with the piece's path, which assemble sets to its index, so the second piece
    // is "1".
    const Case cases[] = {
        {"another rate", {16000, 16000, 0, true, -1, 44100}, "1: recorded at 44100 Hz"},
        {"stereo after mono", {16000, 16000, 0, true, -1, kRate, 2}, "1: 2 channel(s), the ones before it 1"},
    };
    for (const Case& c : cases) {
        Collect sink;
        try {
            assemble({{0, 16000}, c.second}, 0, 32000, sink);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace kord
