// kord-catalogue: searches the fleet's catalogue (the PostgreSQL database
// every recorder of the fleet reports its recordings to) and prints one JSON
// line per recording. `kordasio --catalogue-search ...` and `kordwdm
// --catalogue-search ...` hand over to it (it links libpq, which the
// recorders never map); its name in argv[0] says whose settings hold the
// connection string, and any other name reads kordasio's, then kordwdm's.
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "app/toolargs.h"
#include "app/tools.h"
#include "config/config.h"
#include "platform/conninfo.h"
#include "platform/datetime.h"
#include "fleet/search.h"

namespace {

constexpr int kFound = 0, kFailed = 1, kUsage = 2, kNothing = 4;

const char* usage =
    "usage: %s --catalogue-search [--channel NAME] [--recorder NAME] [--from \"YYYY-MM-DD HH:MM:SS\"]\n"
    "          [--to \"YYYY-MM-DD HH:MM:SS\"] [--limit N] [--data-dir DIR]\n"
    "Searches the fleet's catalogue, the PostgreSQL database the settings' Catalogue Connection\n"
    "names, and prints one JSON line per recording of any recorder, newest first:\n"
    "  {\"recorder\":..,\"channel\":..,\"started\":\"2026-03-05T14:02:03.123+01:00\",\"seconds\":60.0,\n"
    "   \"format\":\"wav\",\"path\":..,\"status\":\"finished\"}\n"
    "--channel is the channel's exact name; --from and --to (local time) select the recordings\n"
    "that started at or after --from and before --to. Deleted recordings are left out.\n"
    "Exit status: 0 recordings found; 1 the catalogue cannot be reached or searched; 2 a wrong\n"
    "command line; 4 no recording matches (or no recorder has reported yet).\n";



// A local time as milliseconds since 1970-01-01 UTC, as the catalogue keeps
// its times; false when it is not one.
bool parseLocalMs(const std::string& text, int64_t& ms) {
    // The time starts at zero and is only used when parseLocalTime reports success; a failed parse
    // returns false and leaves ms as it was.
    kord::TDateTime t = 0;
    if (!kord::parseLocalTime(text, t)) return false;
    // The local time becomes a system time point, and duration_cast truncates it to whole
    // milliseconds since the epoch, the unit the filter's fromMs and toMs carry.
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(kord::fromDateTime(t).time_since_epoch()).count();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // The base name decides, through editionsFor, whose settings are read, and it prefixes every
    // message.
    const std::string name = kord::programBaseName(argv[0]);
    kord::FleetFilter filter;
    std::string from, to, limit, dataDir, error;
    bool help = false;
    // Each value is written into the string its table entry points to; help and error come back
    // through the last two arguments.
    kord::takeToolOptions(argc, argv, "--catalogue-search",
                          {{"--channel", &filter.channel},
                           {"--recorder", &filter.recorder},
                           {"--from", &from},
                           {"--to", &to},
                           {"--limit", &limit},
                           {"--data-dir", &dataDir}},
                          help, error);
    // Help wins over every other check and ends with status 0 before anything is validated.
    if (help) {
        std::printf(usage, name.c_str());
        return kFound;
    }
    int64_t ms = 0;
    // Each check runs only while error is still empty, so the first problem found is the only one
    // reported.
    if (error.empty() && !from.empty()) {
        if (parseLocalMs(from, ms))
            filter.fromMs = ms;
        else
            error = "--from \"" + from + "\" is not a local time as \"YYYY-MM-DD HH:MM:SS\"";
    }
    if (error.empty() && !to.empty()) {
        if (parseLocalMs(to, ms))
            filter.toMs = ms;
        else
            error = "--to \"" + to + "\" is not a local time as \"YYYY-MM-DD HH:MM:SS\"";
    }
    // The check applies only when both bounds are set. Equal times are refused as well, since the
    // stretch from --from up to --to would hold nothing.
    if (error.empty() && filter.fromMs && filter.toMs && *filter.toMs <= *filter.fromMs)
        error = "--to must come after --from";
    if (error.empty() && !limit.empty()) {
        char* end = nullptr;
        const long n = std::strtol(limit.c_str(), &end, 10);
        // A value is accepted only when strtol consumed all of it and the result is from 1 to
        // 100000000. So "12x", "0" and "-5" are refused, and an overflowing value, which strtol
        // clamps to LONG_MAX, fails the upper bound. The upper bound also keeps the cast to int
        // exact.
        if (end && *end == 0 && n > 0 && n <= 100000000)
            filter.limit = static_cast<int>(n);
        else
            error = "--limit \"" + limit + "\" is not a count of 1 or more";
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        std::fprintf(stderr, usage, name.c_str());
        return kUsage;
    }
    // The data folder is switched before any settings are loaded, so the loop below reads the
    // settings kept under DIR.
    if (!dataDir.empty()) {
        std::string why;
        if (!kord::useDataDir(dataDir, why)) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
            return kFailed;
        }
    }

    // The connection string of the program named, else of the first whose
    // settings set one.
    std::string conninfo;
    // setEdition comes before loadconfig so that each pass reads that edition's settings. The
    // first edition in editionsFor's order with a non-empty connection string wins.
    for (kord::Edition e : kord::editionsFor(name)) {
        kord::setEdition(e);
        kord::config c;
        kord::loadconfig(c);
        if (!c.catalogueConnection.empty()) {
            conninfo = c.catalogueConnection;
            break;
        }
    }
    if (conninfo.empty()) {
        std::fprintf(stderr,
                     "%s: no catalogue is set: the settings' <Catalogue Connection=\"...\"/> names the fleet's "
                     "PostgreSQL database\n",
                     name.c_str());
        return kFailed;
    }

    const kord::FleetSearch s = kord::searchCatalogue(conninfo, filter);
    switch (s.outcome) {
    case kord::FleetSearch::Outcome::Found:
        break;
    // A catalogue that exists but holds nothing yet gives status 4, like an empty search, not 1.
    case kord::FleetSearch::Outcome::NoCatalogue:
        std::fprintf(stderr, "%s: %s\n", name.c_str(), s.message.c_str());
        return kNothing;
    case kord::FleetSearch::Outcome::Unreachable:
        // The connection string is printed through maskPassword so the password does not appear on
        // standard error.
        std::fprintf(stderr, "%s: cannot reach the catalogue (%s): %s\n", name.c_str(),
                     kord::maskPassword(conninfo).c_str(), s.message.c_str());
        return kFailed;
    case kord::FleetSearch::Outcome::Failed:
        std::fprintf(stderr, "%s: %s\n", name.c_str(), s.message.c_str());
        return kFailed;
    }
    // A successful search that returns no rows also ends with status 4.
    if (s.rows.empty()) {
        std::fprintf(stderr, "%s: no recording matches\n", name.c_str());
        return kNothing;
    }
    for (const kord::FleetRecording& r : s.rows) {
        // ordered_json keeps the keys in the order written here, the order the usage text shows.
        const nlohmann::ordered_json line = {
            {"recorder", r.recorder},
            {"channel", r.channel},
            {"started", kord::isoLocalTime(r.startedMs)},
            {"seconds", std::round(r.seconds() * 1000.0) / 1000.0},
            {"format", r.format},
            {"path", r.path},
            {"status", r.status},
        };
        // Text the catalogue holds is not trusted to be UTF-8.
        std::puts(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    return kFound;
}
