// Export of real recordings: WAV and FLAC files of a counting ramp, split,
// with and without time references, written into each output format and
// decoded again; and the kord-export program's answers to bad requests,
// which must leave no file behind and the recordings as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "export/rangeexport.h"
#include "platform/paths.h"
#include "playback/audiodecoder.h"
#include "process.h"
#include "recording/kordfile.h"
#include "testsupport.h"

namespace kord {
namespace {

namespace fs = std::filesystem;

// The rate every recording here is made at; positions are counted in frames of it.
constexpr int kRate = 8000;
// Frames in one day: 86400 × 8000 = 691,200,000, the factor between a TDateTime's days and a frame
// position.
constexpr int64_t kPerDay = 86400LL * kRate;

// The expected sample at any absolute position is pos × 3 + 1 cut to 16 bits, so neighbouring
// frames differ and a one-frame shift shows. Going through uint16_t makes the wrap defined:
// position 21845 gives 65536, which becomes 0.
int16_t ramp(int64_t pos) { return static_cast<int16_t>(static_cast<uint16_t>(pos * 3 + 1)); }

// Turns a frame position into days, e.g. kPerDay gives 1.0; it is the inverse of the
// multiplication by kPerDay in the constructor.
TDateTime timeAt(int64_t pos) { return static_cast<double>(pos) / static_cast<double>(kPerDay); }

// A data folder with recordings of one ramp, as the recorder files them.
class Archive {
public:
    // sandbox_ is declared before base_, so it is constructed first and baseFolder() is called
    // with it already in place.
    Archive() : base_(baseFolder()) {
        fs::create_directories(recordings());
        fs::create_directories(base_ + "Data");
        // Noon of the day every descriptor is filed under, as a frame position: the day count
        // times kPerDay, rounded to a whole frame.
        noon_ = std::llround(encodeDateTime({2026, 3, 5, 12, 0, 0}) * kPerDay);
    }
    std::string recordings() const { return base_ + "Recordings"; }
    std::string data() const { return base_ + "Data"; }
    int64_t noon() const { return noon_; }

    // `frames` of the ramp from position noon + `first`, as `ext`, with a
    // time reference or not; its descriptor's start `off` frames late.
    std::string add(int64_t first, int64_t frames, const std::string& ext, bool ref, int64_t off = 0,
                    const std::string& channel = "Studio 2") {
        // Absolute position of the file's first frame; the ramp values and the time reference both
        // come from it.
        const int64_t pos = noon_ + first;
        // Files are named 1, 2, 3 in the order added, and the descriptor under Data gets the same
        // number.
        const std::string name = recordings() + "/" + std::to_string(++serial_);
        std::vector<int16_t> s(static_cast<size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) s[static_cast<size_t>(i)] = ramp(pos + i);
        // Raw samples go to a temporary file that ffmpeg reads as s16le mono at 8000 Hz.
        std::ofstream(name + ".raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
        std::vector<std::string> cmd = {"ffmpeg", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "8000", "-ac", "1",
                                        "-i", name + ".raw"};
        if (ref) {
            // For WAV the time reference is written only if ffmpeg is also asked to add a bext
            // chunk.
            if (ext == ".wav") cmd.insert(cmd.end(), {"-write_bext", "1"});
            // An Opus file's reference counts the 48 kHz frames it decodes to.
            const int64_t ref = pos % kPerDay * (ext == ".opus" ? 48000 / kRate : 1);
            cmd.insert(cmd.end(), {"-metadata", "time_reference=" + std::to_string(ref)});
        }
        cmd.push_back(name + ext);
        if (test::run(cmd) != 0) throw std::runtime_error("ffmpeg could not make " + name + ext);
        // Only the encoded file stays, so the Recordings folder holds exactly what the descriptors
        // point at.
        fs::remove(name + ".raw");

        KORDdata d{};
        d.KORDdataversion = 2;
        // started and stopped carry the deliberate error `off` while the audio keeps its true
        // position; a positive off puts the estimate late.
        d.started = timeAt(pos + off);
        d.stopped = timeAt(pos + off + frames);
        d.status = kStatusFinal;
        d.format = Codec::Wav;
        d.samplerate = kRate;
        setChannelName(d, channel);
        setFilePath(d, name + ext);
        // Every descriptor goes into the same day folder, the day noon_ lies on.
        fs::create_directories(data() + "/2026/03/05");
        if (!writekordfile(data() + "/2026/03/05/" + std::to_string(serial_) + ".kord", d))
            throw std::runtime_error("cannot write a descriptor");
        return name + ext;
    }

    // from and to are frame offsets from noon, turned into days the same way the descriptors'
    // times are.
    ExportRequest request(int64_t from, int64_t to, const std::string& output) const {
        ExportRequest q;
        q.channel = "Studio 2";
        q.from = timeAt(noon_ + from);
        q.to = timeAt(noon_ + to);
        q.output = output;
        q.datapath = data();
        q.folders = {recordings()};
        return q;
    }

private:
    test::AppDataSandbox sandbox_;
    std::string base_;
    int64_t noon_ = 0;
    int serial_ = 0;
};

// Decodes the whole file into interleaved samples and reports its rate and time reference through
// the out-parameters; reads 4096 frames at a time until read() gives 0, copying n × channels
// samples of each block.
std::vector<int16_t> decodeAll(const std::string& path, int& rate, int64_t& ref) {
    AudioDecoder d(path);
    rate = d.rate();
    ref = d.timeReference();
    std::vector<int16_t> out, buf(4096 * static_cast<size_t>(d.channels()));
    while (int n = d.read(buf.data(), 4096)) out.insert(out.end(), buf.begin(), buf.begin() + n * d.channels());
    return out;
}

// Three contiguous 2 s files cover 0..48000; the request 8000..40000 starts mid first and ends mid
// third, so the export must cross two joins and yield 32000 frames.
TEST(RangeExport, EveryFormatHoldsTheStretchFrameForFrame) {
    test::TempDir out;
    struct Input {
        const char* what;
        std::vector<std::tuple<const char*, bool, int64_t>> files;  // format, reference, estimate late by
    };
    // An off of 240 frames is 30 ms at 8 kHz. With references the exact ramp must come out despite
    // late descriptors; without them the later estimates' errors of -160 and 400 frames must not
    // move the joins.
    const Input inputs[] = {
        {"WAV, FLAC, WAV with references, descriptors 30 ms late",
         {{".wav", true, 240}, {".flac", true, 240}, {".wav", true, 240}}},
        // Without references the first file's descriptor is all there is.
        {"WAV without references, later descriptors near the truth",
         {{".wav", false, 0}, {".wav", false, -160}, {".wav", false, 400}}},
    };
    // Lossless outputs must hold the ramp; lossy ones its length.
    const std::pair<const char*, bool> outputs[] = {{".wav", true}, {".flac", true}, {".mp3", false}, {".opus", false}};
    for (const Input& in : inputs) {
        // A fresh Archive per input, so its serial numbers and folders start over.
        Archive a;
        int64_t at = 0;
        for (const auto& [ext, ref, off] : in.files) {
            a.add(at, 16000, ext, ref, off);
            at += 16000;
        }
        for (const auto& [ext, exact] : outputs) {
            // Each format gets its own name, range.wav, range.flac and so on, in one temporary
            // folder.
            const std::string file = out / (std::string("range") + ext);
            const ExportOutcome o = exportRange(a.request(8000, 40000, file));
            ASSERT_EQ(o.kind, ExportOutcome::Kind::Written) << in.what << ext << ": " << o.error;
            EXPECT_TRUE(o.timeline.gaps.empty()) << in.what << ext;
            EXPECT_EQ(o.timeline.recorded, 32000) << in.what << ext;
            int rate = 0;
            int64_t ref = -1;
            const std::vector<int16_t> got = decodeAll(file, rate, ref);
            // The output's own time reference: its first frame since midnight.
            EXPECT_EQ(ref, (a.noon() + 8000) % kPerDay * rate / kRate) << in.what << ext;
            // 32000 frames at 8 kHz become 192,000 at 48 kHz, so a resampled output must keep the
            // stretch's duration.
            EXPECT_EQ(static_cast<int64_t>(got.size()), 32000LL * rate / kRate) << in.what << ext;
            if (!exact) continue;
            int64_t wrong = 0;
            // Counts every mismatching sample instead of stopping at the first, so a shifted join
            // shows as a large count.
            for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != ramp(a.noon() + 8000 + static_cast<int64_t>(i));
            EXPECT_EQ(wrong, 0) << in.what << ext;
        }
    }
}

// A recording converted to Opus decodes at 48 kHz: it is resampled to the
// channel's rate and placed by its reference, so the files around it keep
// their exact frames and the stretch its length.
TEST(RangeExport, AnOpusFileTakesItsPlaceAtTheChannelsRate) {
    Archive a;
    a.add(0, 16000, ".wav", true);
    // The Opus file sits between two WAVs with its descriptor 30 ms late; its reference is in 48
    // kHz frames, as add writes it.
    a.add(16000, 16000, ".opus", true, 240);
    a.add(32000, 16000, ".wav", true);
    test::TempDir out;
    const ExportOutcome o = exportRange(a.request(8000, 40000, out / "o.wav"));
    ASSERT_EQ(o.kind, ExportOutcome::Kind::Written) << o.error;
    int64_t silent = 0;
    // Sum of silent frames; up to 2 are allowed where the resampled Opus file ends short of its
    // neighbour.
    for (const Gap& g : o.timeline.gaps) silent += g.to - g.from;
    EXPECT_LE(silent, 2) << "the resampled file falls short by more than its last frames";
    int rate = 0;
    int64_t ref = 0;
    const std::vector<int16_t> got = decodeAll(out / "o.wav", rate, ref);
    ASSERT_EQ(got.size(), 32000u);
    int64_t wrong = 0;
    // Only frames outside 16000..32000 are compared sample for sample; the Opus stretch is left
    // out of that check.
    for (int64_t p = 8000; p < 40000; ++p)
        if (p < 16000 || p >= 32000) wrong += got[static_cast<size_t>(p - 8000)] != ramp(a.noon() + p);
    EXPECT_EQ(wrong, 0);
}

TEST(RangeExport, WhatNobodyRecordedIsSilenceAtItsExactFrames) {
    Archive a;
    a.add(0, 16000, ".wav", true);
    a.add(28000, 12000, ".flac", true);
    // Same folders but another channel: its 40000 frames would fill every gap if the channel
    // filter let them in.
    a.add(0, 40000, ".wav", true, 0, "Studio 3");  // another channel: not in it
    test::TempDir out;
    // -4000..44000 starts 0.5 s before the first file and ends 0.5 s after the second, 48000
    // frames in all.
    const ExportOutcome o = exportRange(a.request(-4000, 44000, out / "gap.wav"));
    ASSERT_EQ(o.kind, ExportOutcome::Kind::Written) << o.error;
    // Three gaps: before the first file, between the two (16000..28000) and after the second.
    ASSERT_EQ(o.timeline.gaps.size(), 3u);
    const int64_t n = a.noon();
    EXPECT_EQ(o.timeline.gaps[0].from, n - 4000);
    EXPECT_EQ(o.timeline.gaps[0].to, n);
    EXPECT_EQ(o.timeline.gaps[1].from, n + 16000);
    EXPECT_EQ(o.timeline.gaps[1].to, n + 28000);
    // Only the last gap's start is checked, not its end.
    EXPECT_EQ(o.timeline.gaps[2].from, n + 40000);
    // 16000 frames after noon is 2 s at 8 kHz, hence 12:00:02.000.
    EXPECT_EQ(positionText(o.timeline.gaps[1].from, kRate), "2026-03-05 12:00:02.000");
    int rate = 0;
    int64_t ref = 0;
    const std::vector<int16_t> got = decodeAll(out / "gap.wav", rate, ref);
    ASSERT_EQ(got.size(), 48000u);
    int64_t wrong = 0;
    for (int64_t p = -4000; p < 44000; ++p) {
        // Gap frames must be exactly 0 and recorded ones the ramp; e.g. p = 20000 lies in the
        // middle gap.
        const bool recorded = (p >= 0 && p < 16000) || (p >= 28000 && p < 40000);
        wrong += got[static_cast<size_t>(p + 4000)] != (recorded ? ramp(n + p) : 0);
    }
    EXPECT_EQ(wrong, 0);
}

// A Cancel before the file is whole leaves no file and says it was
// cancelled, not that something failed.
TEST(RangeExport, ACancelledExportLeavesNoFile) {
    Archive a;
    a.add(0, 16000, ".wav", true);
    test::TempDir out;
    // The flag is set before the call, so the export is cancelled before any output can be
    // finished; the second argument is left default.
    std::atomic<bool> abort{true};
    const ExportOutcome o = exportRange(a.request(0, 16000, out / "c.wav"), {}, &abort);
    EXPECT_EQ(o.kind, ExportOutcome::Kind::Cancelled);
    // The output folder must be empty: not even a partial file may remain.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

#ifdef KORD_EXPORT
// What a user gets from the programs: the exit status and message, no file
// for a request that fails, and the recordings untouched.
TEST(ExportProgram, BadRequestsSayWhyAndChangeNothing) {
    Archive a;
    a.add(0, 16000, ".wav", true);
    // The second file's path is kept so the last case can overwrite it.
    const std::string damaged = a.add(16000, 16000, ".wav", true);
    test::TempDir out;
    const std::string ok1 = "2026-03-05 12:00:00", ok2 = "2026-03-05 12:00:01";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
        bool damage = false;
    };
    const std::string file = out / "x.wav";
    // Exit statuses: 2 for a request that cannot be understood, 4 when nothing was recorded, 1
    // when writing or reading fails; each case's text must appear in standard error.
    const Case cases[] = {
        {"--to before --from", {"--channel", "Studio 2", "--from", ok2, "--to", ok1, "--output", file}, 2,
         "the end of the stretch must come after its start"},
        {"not a time", {"--channel", "Studio 2", "--from", "yesterday", "--to", ok1, "--output", file}, 2,
         "--from \"yesterday\" is not a local time"},
        {"the 31st of April", {"--channel", "Studio 2", "--from", "2026-04-31 10:00:00", "--to", ok1, "--output", file},
         2, "is not a local time"},
        {"an unknown channel", {"--channel", "Studio 9", "--from", ok1, "--to", ok2, "--output", file}, 2,
         "no recording of a channel named \"Studio 9\" (channels recorded: Studio 2)"},
        {"nothing recorded then",
         {"--channel", "Studio 2", "--from", "2026-03-05 13:00:00", "--to", "2026-03-05 13:00:01", "--output", file},
         4, "\"Studio 2\" has no recording in that stretch; nothing written"},
        {"an unwritable output", {"--channel", "Studio 2", "--from", ok1, "--to", ok2, "--output", out / "no/x.wav"}, 1,
         "cannot write there"},
        {"an unknown format", {"--channel", "Studio 2", "--from", ok1, "--to", ok2, "--output", out / "x.aiff"}, 2,
         "unknown format .aiff: use .wav, .flac, .mp3 or .opus"},
        {"a damaged file in the stretch",
         {"--channel", "Studio 2", "--from", ok1, "--to", "2026-03-05 12:00:03", "--output", file}, 1, damaged.c_str(),
         true},
    };
    for (const Case& c : cases) {
        // Only the case marked damage truncates the second recording, and it comes last so the
        // cases before see it whole; the damage happens before the snapshot, so the check below
        // asks only that the program leaves it as it finds it.
        if (c.damage) std::ofstream(damaged, std::ios::binary | std::ios::trunc) << "RIFF not a wave at all";
        std::map<std::string, uintmax_t> before;
        // Size of every entry under Recordings before the run, keyed by path.
        for (const auto& e : fs::recursive_directory_iterator(a.recordings())) before[e.path()] = fs::file_size(e);
        // Standard error into a file: that is where the program says why.
        const std::string err = out / "err.txt";
        // exec replaces the shell with the program, so the status is the program's own; the second
        // "sh" fills $0, the rest becomes "$@", and standard error goes to err.
        std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 2>'" + err + "'", "sh", KORD_EXPORT, "--export"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(test::run(argv), c.status) << c.what;
        EXPECT_NE(test::readText(err).find(c.says), std::string::npos) << c.what << ": " << test::readText(err);
        std::map<std::string, uintmax_t> after;
        for (const auto& e : fs::recursive_directory_iterator(a.recordings())) after[e.path()] = fs::file_size(e);
        EXPECT_EQ(after, before) << c.what;
        size_t left = 0;
        // Counts files in the output folder other than err.txt; any count above zero means a
        // failed run left something.
        for (const auto& e : fs::directory_iterator(out.path())) left += e.path().filename() != "err.txt";
        EXPECT_EQ(left, 0u) << c.what << ": a file was left behind";
    }
}

TEST(ExportProgram, TheRecorderHandsItsExportOver) {
    Archive a;
    a.add(0, 16000, ".wav", true);
    a.add(16000, 16000, ".flac", true);
    test::TempDir out;
    std::string said;
    // kordasio given --export handles the request; said captures what it prints.
    const int status = test::run({KORDASIO, "--export", "--channel", "Studio 2", "--from", "2026-03-05 12:00:01",
                                  "--to", "2026-03-05 12:00:05", "--output", out / "s2.flac"},
                                 &said);
    EXPECT_EQ(status, 0) << said;
    // 12:00:01 to 12:00:05 is 32000 frames; the two files cover 12:00:00 to 12:00:04, so 24000
    // frames, 3.000 s, are recorded and the last second is one stretch of silence.
    EXPECT_NE(said.find("32000 frames at 8000 Hz (3.000 s recorded, 1 stretch(es) of silence)"), std::string::npos)
        << said;
    int rate = 0;
    int64_t ref = 0;
    EXPECT_EQ(decodeAll(out / "s2.flac", rate, ref).size(), 32000u);
}
#endif

}  // namespace
}  // namespace kord
