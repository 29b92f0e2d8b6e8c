// kord-export: one channel's recordings between two local times into one
// file. `kordasio --export ...` and `kordwdm --export ...` hand over to it
// (it links FFmpeg, which the recorders load only when they need it); its
// name in argv[0] says whose settings name the recording folders, and any
// other name reads both programs'.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app/toolargs.h"
#include "app/tools.h"
#include "config/config.h"
#include "export/rangeexport.h"
#include "platform/paths.h"

namespace {

using kord::ExportOutcome;

// The tool's exit statuses. An export refused for its stretch shares status 2 with a wrong command
// line.
constexpr int kWritten = 0, kFailed = 1, kUsage = 2, kNothing = 4;

const char* usage =
    "usage: %s --export --channel NAME --from \"YYYY-MM-DD HH:MM:SS\" --to \"YYYY-MM-DD HH:MM:SS\"\n"
    "          --output FILE [--data-dir DIR]\n"
    "Writes the channel's recordings from --from up to --to (local time) into FILE, frame for\n"
    "frame across files and formats; what nobody recorded is silence, named on standard error.\n"
    "FILE's extension chooses the format: .wav, .flac, .mp3 or .opus.\n"
    "Exit status: 0 written; 1 not written (a recording or the output failed); 2 a wrong\n"
    "command line or stretch; 4 the channel has no recording in the stretch (nothing written).\n";


}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const std::string name = kord::programBaseName(argv[0]);
    kord::ExportRequest q;
    std::string from, to, dataDir, error;
    bool help = false;
    kord::takeToolOptions(argc, argv, "--export",
                          {{"--channel", &q.channel},
                           {"--from", &from},
                           {"--to", &to},
                           {"--output", &q.output},
                           {"--data-dir", &dataDir}},
                          help, error);
    if (help) {
        std::printf(usage, name.c_str());
        return 0;
    }
    // All four values are required; --data-dir alone is optional.
    if (error.empty() && (q.channel.empty() || from.empty() || to.empty() || q.output.empty()))
        error = "--channel, --from, --to and --output are all needed";
    // The times are parsed straight into the request. As with the other checks, only the first
    // failure is reported.
    if (error.empty() && !kord::parseLocalTime(from, q.from))
        error = "--from \"" + from + "\" is not a local time as \"YYYY-MM-DD HH:MM:SS\"";
    if (error.empty() && !kord::parseLocalTime(to, q.to))
        error = "--to \"" + to + "\" is not a local time as \"YYYY-MM-DD HH:MM:SS\"";
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        std::fprintf(stderr, usage, name.c_str());
        return kUsage;
    }
    if (!dataDir.empty()) {
        std::string why;
        if (!kord::useDataDir(dataDir, why)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
            return kFailed;
        }
    }

    // The recording folders the settings name: only audio inside them is read.
    std::set<std::string> folders;
    // Each edition's pass overwrites q.datapath, so the last edition in the list sets it. Only the
    // first edition supplies the encoder options.
    const std::vector<kord::Edition> editions = kord::editionsFor(name);
    for (kord::Edition e : editions) {
        kord::setEdition(e);
        kord::config c;
        kord::loadconfig(c);
        q.datapath = c.datapath;
        // The program's own settings give the MP3, FLAC and Opus options.
        if (e == editions.front()) {
            q.mp3 = c.mp3;
            q.flacopus = c.flacopus;
        }
        // A std::set merges folders named by more than one edition and keeps them sorted, and that
        // sorted order is what goes into q.folders.
        for (const std::string& f : kord::recordingFolders(c)) folders.insert(f);
    }
    q.folders.assign(folders.begin(), folders.end());

    const ExportOutcome o = kord::exportRange(q);
    // Failed and Cancelled both end with status 1. NothingRecorded gives status 4, and nothing is
    // written in either case.
    switch (o.kind) {
    case ExportOutcome::Kind::Written:
        break;
    case ExportOutcome::Kind::NothingRecorded:
        std::fprintf(stderr, "%s: %s; nothing written\n", name.c_str(), o.error.c_str());
        return kNothing;
    case ExportOutcome::Kind::Refused:
        std::fprintf(stderr, "%s: %s\n", name.c_str(), o.error.c_str());
        return kUsage;
    case ExportOutcome::Kind::Failed:
    case ExportOutcome::Kind::Cancelled:
        std::fprintf(stderr, "%s: %s; nothing written\n", name.c_str(), o.error.c_str());
        return kFailed;
    }
    // Each stretch of silence is reported on standard error, with its length in seconds as frames
    // divided by the rate: for example, 48000 frames at 48000 Hz prints 1.000 s.
    for (const kord::Gap& g : o.timeline.gaps)
        std::fprintf(stderr, "%s: not recorded from %s to %s (%.3f s): silence\n", name.c_str(),
                     kord::positionText(g.from, o.rate).c_str(), kord::positionText(g.to, o.rate).c_str(),
                     static_cast<double>(g.to - g.from) / o.rate);
    // The summary goes to standard output, apart from the silence notes on standard error. The
    // recorded seconds count recorded frames only, while the total frame count includes the
    // silence.
    std::printf("%s: %s from %s to %s: %lld frames at %d Hz (%.3f s recorded, %zu stretch(es) of silence)\n",
                q.output.c_str(), q.channel.c_str(), from.c_str(), to.c_str(),
                static_cast<long long>(o.timeline.written), o.rate,
                static_cast<double>(o.timeline.recorded) / o.rate, o.timeline.gaps.size());
    return kWritten;
}
