/*
 * Builds the --status JSON with nlohmann's ordered_json, so keys come out in the order they are
 * set here, not sorted. Both builders end in dump.
 */
#include "monitor/statusjson.h"

#include <nlohmann/json.hpp>

namespace kord {

namespace {
using Json = nlohmann::ordered_json;

// An indent of -1 writes one compact line, and error_handler_t::replace writes U+FFFD for invalid
// UTF-8 where the default would throw type_error.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace

std::string statusJson(const StatusSnapshot& s) {
    Json j;
    j["program"] = s.program;
    j["pid"] = s.pid;
    j["time"] = s.time;
    // Each list starts as Json::array(), so an empty list is written as [] rather than null.
    Json cards = Json::array();
    for (const CardSnapshot& c : s.cards)
        cards.push_back(
            {{"name", c.name}, {"state", c.state}, {"rate", c.rate}, {"lost_periods", c.lostPeriods}});
    j["cards"] = std::move(cards);
    Json channels = Json::array();
    for (const ChannelSnapshot& c : s.channels) {
        channels.push_back({{"name", c.name},
                            {"card", c.card},
                            {"armed", c.armed},
                            {"recording", c.recording},
                            {"file", c.file},
                            {"file_seconds", c.fileSeconds},
                            {"file_bytes", c.fileBytes},
                            {"recorded_seconds_total", c.recordedSecondsTotal},
                            {"peak_dbfs", c.peakDbfs},
                            {"not_recording", c.notRecording},
                            {"alarms", c.alarms}});
    }
    j["channels"] = std::move(channels);
    Json folders = Json::array();
    for (const FolderSnapshot& f : s.folders) {
        // Unknown until something is written there: null, not a made-up figure.
        Json hours = f.hoursLeft < 0 ? Json(nullptr) : Json(f.hoursLeft);
        folders.push_back({{"path", f.path}, {"free_bytes", f.freeBytes}, {"hours_left", std::move(hours)}});
    }
    j["folders"] = std::move(folders);
    j["conversion_queue"] = s.conversionQueue;
    // When no catalogue is set (-1), the key is left out entirely rather than written as -1 or
    // null.
    if (s.catalogueBacklog >= 0) j["catalogue_backlog"] = s.catalogueBacklog;
    Json alarms = Json::array();
    for (const AlarmSnapshot& a : s.alarms)
        alarms.push_back({{"kind", a.kind}, {"subject", a.subject}, {"text", a.text}, {"since", a.since}});
    j["alarms"] = std::move(alarms);
    return dump(j);
}

std::string startingJson(const std::string& program, int64_t pid, int64_t time) {
    Json j;
    j["program"] = program;
    j["pid"] = pid;
    j["time"] = time;
    // Only this answer has "starting", and it has no cards or channels, which tells a client it is
    // not a full snapshot.
    j["starting"] = true;
    return dump(j);
}

}  // namespace kord
