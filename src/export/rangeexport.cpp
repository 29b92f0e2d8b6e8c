#include "export/rangeexport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "browser/scan.h"
#include "export/encoder.h"
#include "platform/safepath.h"
#include "playback/audiodecoder.h"
#include "recording/kordtrust.h"

namespace kord {

namespace {

constexpr double kSecondsPerDay = 86400.0;

int64_t positionOf(TDateTime t, int rate) { return std::llround(t * kSecondsPerDay * rate); }

// A recording's audio through FFmpeg, placed by its time reference where it
// has one: frames since the local midnight nearest its descriptor's start.
class DecodedPiece : public PieceSource {
public:
    // Decoded at the channel's rate: a converted file (an Opus file decodes at
    // 48 kHz) is resampled to it.
    DecodedPiece(const Piece& p, int rate) : decoder_(p.path, rate), estimate_(p.start), rate_(rate) {}
    int rate() const override { return decoder_.rate(); }
    int channels() const override { return decoder_.channels(); }
    bool exactStart(int64_t& frame) const override {
        if (decoder_.timeReference() < 0) return false;
        // The reference counts the file's own frames.
        const int64_t ref = decoder_.timeReference() * rate_ / std::max(decoder_.fileRate(), 1);
        const auto perDay = static_cast<int64_t>(kSecondsPerDay) * rate_;
        // Of the midnights around the estimate, the one that puts the frame
        // nearest to it (a recording that began just before midnight).
        const int64_t day = estimate_ / perDay;
        frame = (day - 1) * perDay + ref;
        for (int64_t d = day; d <= day + 1; ++d)
            if (std::llabs(d * perDay + ref - estimate_) < std::llabs(frame - estimate_)) frame = d * perDay + ref;
        return true;
    }
    int read(int16_t* out, int frames) override { return decoder_.read(out, frames); }

private:
    AudioDecoder decoder_;
    int64_t estimate_;
    int rate_;
};

ExportOutcome refuse(ExportOutcome::Kind kind, std::string why) {
    ExportOutcome o;
    o.kind = kind;
    o.error = std::move(why);
    return o;
}

// The names of every channel with a recording in the data folder.
std::set<std::string> channelsIn(const std::string& datapath) {
    std::atomic<bool> never{false};
    std::set<std::string> names;
    for (const TKORD& r : scanDescriptors(datapath, {}, never).records) names.insert(r.channel);
    return names;
}

}  // namespace


std::string positionText(int64_t frame, int rate) {
    const int64_t ms = frame * 1000 / rate;
    const CalendarTime c = decodeDateTime(static_cast<double>(ms) / kMsPerDay);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second, c.millisecond);
    return buf;
}

ExportOutcome exportRange(const ExportRequest& q, const std::function<void(double)>& progress,
                          const std::atomic<bool>* abort) {
    using Kind = ExportOutcome::Kind;
    if (!(q.to > q.from)) return refuse(Kind::Refused, "the end of the stretch must come after its start");
    if (std::string why = exportFormatProblem(q.output); !why.empty()) return refuse(Kind::Refused, why);

    // Rows whose days touch the stretch; which of them it reaches is the
    // timeline's business, by their frames.
    ScanFilter days;
    days.date = true;
    days.filterstart = q.from;
    days.filterstop = q.to;
    std::atomic<bool> never{false};
    const ScanResult scan = scanDescriptors(q.datapath, days, abort ? *abort : never);
    if (scan.aborted) return refuse(Kind::Cancelled, "cancelled");
    std::vector<TKORD> rows;
    for (const TKORD& r : scan.records)
        if (r.channel == q.channel && r.stopped >= q.from && r.started <= q.to) rows.push_back(r);
    if (rows.empty()) {
        const std::set<std::string> known = channelsIn(q.datapath);
        if (!known.count(q.channel)) {
            std::string list;
            for (const std::string& n : known) list += (list.empty() ? "" : ", ") + n;
            return refuse(Kind::Refused, "no recording of a channel named \"" + q.channel + "\"" +
                                             (list.empty() ? std::string(" (there are none at all)")
                                                           : " (channels recorded: " + list + ")"));
        }
        return refuse(Kind::NothingRecorded, "\"" + q.channel + "\" has no recording in that stretch");
    }

    // The rate of the channel's recordings, from their descriptors; the
    // files must agree (the timeline checks each one it opens).
    std::vector<Piece> pieces;
    int rate = 0;
    for (const TKORD& r : rows) {
        KORDdata d{};
        std::string why;
        if (!readStoredDescriptor(r.descpath, q.datapath, d, why))
            return refuse(Kind::Failed, r.descpath + ": " + (why.empty() ? "cannot be read" : why));
        if (r.problem == "Audio missing") continue;  // a stretch nobody can play: silence, named
        if (placeFile(r.audiopath, q.folders, why) != Placement::Inside)
            return refuse(Kind::Failed, r.audiopath + ": not read (" +
                                            (why.empty() ? "outside the recording folders" : why) + ")");
        if (rate == 0) rate = d.samplerate;
        if (d.samplerate != rate)
            return refuse(Kind::Failed, r.audiopath + ": recorded at " + std::to_string(d.samplerate) +
                                            " Hz, the channel's other recordings at " + std::to_string(rate) + " Hz");
        pieces.push_back({r.audiopath, positionOf(r.started, rate), positionOf(r.stopped, rate)});
    }
    if (pieces.empty()) return refuse(Kind::NothingRecorded, "the audio of every recording in that stretch is gone");
    if (rate <= 0) return refuse(Kind::Failed, "the recordings' descriptors give no sample rate");

    const int64_t from = positionOf(q.from, rate), to = positionOf(q.to, rate);
    const int64_t midnight = positionOf(std::floor(q.from), rate);
    ExportFileOptions options;
    options.mp3 = q.mp3;
    options.flacopus = q.flacopus;
    options.description = q.channel;
    const CalendarTime c = decodeDateTime(q.from);
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", c.year, c.month, c.day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", c.hour, c.minute, c.second);
    options.date = date;
    options.time = time;
    options.timeReference = static_cast<uint64_t>(from - midnight);
    ExportFile out(q.output, options);
    ExportOutcome o;
    o.rate = rate;
    try {
        o.timeline = assembleTimeline(
            pieces, from, to, rate, [rate](const Piece& p) { return std::make_unique<DecodedPiece>(p, rate); }, out,
            [&](int64_t done) {
                if (progress) progress(static_cast<double>(done) / static_cast<double>(to - from));
            },
            abort);
        if (o.timeline.aborted) return refuse(Kind::Cancelled, "cancelled");
        if (o.timeline.recorded == 0) {
            o.kind = Kind::NothingRecorded;
            o.error = "\"" + q.channel + "\" has no recording in that stretch";
            return o;
        }
        out.finish();
    } catch (const std::exception& e) {
        return refuse(Kind::Failed, e.what());
    }
    o.kind = Kind::Written;
    return o;
}

}  // namespace kord
