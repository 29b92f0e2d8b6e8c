#pragma once
// Searching the fleet's catalogue: the recordings every recorder reported to
// one PostgreSQL database (table kord_recordings), by channel, recorder and
// time. Every query is parameterised: nothing a user typed becomes SQL text.
// Each call opens its own connection (with a connect timeout, so a server that
// does not answer costs seconds, not a hang) and closes it again; a search is
// a rare, human-paced thing, and no connection is kept across calls.
//
// Messages never hold the connection string's password.
//
// Threads: any; calls share nothing. They block for up to the timeout, so a
// window runs them on a worker.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kord {

// Seconds a connection attempt may take when the connection string sets no
// connect_timeout of its own.
constexpr int kFleetConnectTimeout = 5;

struct FleetCheck {
    bool ok = false;
    // What was found (server version, user, database, whether the catalogue
    // is there), or why it failed.
    std::string message;
};

// Connects with `conninfo` and says whether the catalogue can be searched.
FleetCheck testConnection(const std::string& conninfo, int timeoutSeconds = kFleetConnectTimeout);

enum class ChannelMatch {
    Exact,     // the channel's name is the text (served by the index)
    Contains,  // the name contains the text, without regard to case
};

enum class FleetOrder { NewestFirst, OldestFirst };

struct FleetFilter {
    std::string channel;  // empty: every channel
    ChannelMatch channelMatch = ChannelMatch::Exact;
    std::string recorder;  // empty: every recorder
    // Recordings that started at or after `fromMs` and before `toMs`
    // (milliseconds since 1970-01-01 UTC); unset: no bound.
    std::optional<int64_t> fromMs, toMs;
    int limit = 0;  // at most this many rows (0: no limit)
    FleetOrder order = FleetOrder::NewestFirst;
    // Rows of recordings a cleanup or a user deleted stay in the catalogue
    // with status "deleted"; a search leaves them out unless asked.
    bool includeDeleted = false;
};

// One row of the catalogue.
struct FleetRecording {
    std::string recorder, recording, channel, card;
    int input = 0;
    int64_t startedMs = 0;  // milliseconds since 1970-01-01 UTC
    int64_t frames = 0;
    int sampleRate = 0;
    std::string format;  // wav, mp3, flac, opus
    int64_t sizeBytes = 0;
    std::string path;  // the audio's absolute path on its recorder
    std::string sha256;
    std::string status;  // recording, finished, converted, deleted
    bool isProtected = false;

    // The length in seconds (0 while recording).
    double seconds() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0; }
};

struct FleetSearch {
    enum class Outcome {
        Found,        // the search ran (`rows` may be empty)
        NoCatalogue,  // the database holds no catalogue yet: no recorder reported
        Unreachable,  // no connection (bad string, server down, refused): `message`
        Failed,       // connected, but the search failed: `message`
    };
    Outcome outcome = Outcome::Failed;
    std::string message;
    std::vector<FleetRecording> rows;
};

FleetSearch searchCatalogue(const std::string& conninfo, const FleetFilter& filter,
                            int timeoutSeconds = kFleetConnectTimeout);

// The message for a database without the catalogue's table.
extern const char* const kCatalogueEmpty;

// "2026-03-05T14:02:03.123+01:00": `ms` since 1970-01-01 UTC in the local
// time zone, with its offset.
std::string isoLocalTime(int64_t ms);

}  // namespace kord
