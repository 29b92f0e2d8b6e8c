// The snapshot as JSON and as Prometheus text: every field where a reader
// looks for it, names escaped, bytes that are not UTF-8 replaced rather than
// refused, and unknown hours left said as unknown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "monitor/metricstext.h"
#include "monitor/statusjson.h"
#include "snapshotfixture.h"

using namespace kord;
using Json = nlohmann::json;

TEST(StatusJson, HoldsEveryPartOfTheSnapshot) {
    const StatusSnapshot s = test::smallSnapshot();
    const Json j = Json::parse(statusJson(s));  // throws on anything that is not valid JSON
    EXPECT_EQ(j["program"], "kordasio");
    EXPECT_EQ(j["pid"], 4242);
    EXPECT_EQ(j["time"], 1797199514);

    ASSERT_EQ(j["cards"].size(), 2u);
    // Compares the whole object, so a card with an extra or missing key fails.
    EXPECT_EQ(j["cards"][0], Json::parse(R"({"name":"KORD Signal Generator","state":"running","rate":48000,
                                             "lost_periods":3})"));
    EXPECT_EQ(j["cards"][1]["name"], "USB \"Desk\"");
    EXPECT_EQ(j["cards"][1]["state"], "unavailable");

    ASSERT_EQ(j["channels"].size(), 2u);
    const Json& studio = j["channels"][0];
    EXPECT_EQ(studio["name"], "Studio \"A\"\\1\nlive");
    EXPECT_EQ(studio["card"], "KORD Signal Generator");
    EXPECT_EQ(studio["armed"], true);
    EXPECT_EQ(studio["recording"], true);
    EXPECT_EQ(studio["file"], "/rec/2026-12-13-Studio.wav");
    EXPECT_EQ(studio["file_seconds"], 12.5);
    EXPECT_EQ(studio["file_bytes"], 1200000);
    EXPECT_EQ(studio["recorded_seconds_total"], 3612.25);
    EXPECT_EQ(studio["peak_dbfs"], -6.5);
    // A recording channel has an empty not_recording string, not a missing key.
    EXPECT_EQ(studio["not_recording"], "");
    EXPECT_EQ(studio["alarms"], Json::array({"clipping"}));
    const Json& latin = j["channels"][1];
    EXPECT_EQ(latin["name"], "Caf\xEF\xBF\xBD");  // U+FFFD for the Latin-1 byte
    // The fixture never set recording for this channel, so the default false is what the JSON
    // shows.
    EXPECT_EQ(latin["recording"], false);
    EXPECT_EQ(latin["not_recording"], "the folder cannot be written");
    // No alarms gives an empty array, not null or a missing key.
    EXPECT_EQ(latin["alarms"], Json::array());

    ASSERT_EQ(j["folders"].size(), 2u);
    EXPECT_EQ(j["folders"][0], Json::parse(R"({"path":"/rec","free_bytes":5000000000,"hours_left":12.5})"));
    // The fixture's -1 hours left comes out as JSON null.
    EXPECT_TRUE(j["folders"][1]["hours_left"].is_null());
    EXPECT_EQ(j["conversion_queue"], 7);
    ASSERT_EQ(j["alarms"].size(), 2u);
    EXPECT_EQ(j["alarms"][1], Json::parse(R"({"kind":"card-unavailable","subject":"USB \"Desk\"",
                                             "text":"the card is lost","since":1797199400})"));
}

// The catalogue's backlog is shown only when a catalogue is set.
TEST(StatusJson, CatalogueBacklogOnlyWithACatalogue) {
    StatusSnapshot s;
    // A default snapshot has no catalogue_backlog key. The loop below shows that a backlog of 0
    // still adds the key, so what counts is that the field is set, not its value.
    EXPECT_FALSE(Json::parse(statusJson(s)).contains("catalogue_backlog"));
    for (int64_t backlog : {0, 1234}) {
        s.catalogueBacklog = backlog;
        EXPECT_EQ(Json::parse(statusJson(s))["catalogue_backlog"], backlog);
    }
}

TEST(StatusJson, AnEmptySnapshotHasEmptyListsAndBeforeTheFirstItSaysStarting) {
    const Json j = Json::parse(statusJson(StatusSnapshot{}));
    for (const char* list : {"cards", "channels", "folders", "alarms"})
        EXPECT_EQ(j[list], Json::array()) << list;
    EXPECT_EQ(j["conversion_queue"], 0);
    // The starting answer holds exactly these four keys and nothing else.
    EXPECT_EQ(Json::parse(startingJson("kordwdm", 7, 100)),
              Json::parse(R"({"program":"kordwdm","pid":7,"time":100,"starting":true})"));
}

TEST(MetricsText, EachSampleUnderItsFamilyWithEscapedLabels) {
    const std::string text = metricsText(test::smallSnapshot());
    const std::string studio = R"(channel="Studio \"A\"\\1\nlive")";
    // Each line exactly, as Prometheus reads it.
    const char* families[][2] = {
        {"kord_channel_recording", "gauge"},
        {"kord_channel_armed", "gauge"},
        {"kord_channel_peak_dbfs", "gauge"},
        {"kord_channel_recorded_seconds_total", "counter"},
        {"kord_card_available", "gauge"},
        {"kord_lost_periods_total", "counter"},
        {"kord_alarm_active", "gauge"},
        {"kord_folder_free_bytes", "gauge"},
        {"kord_folder_time_left_seconds", "gauge"},
        {"kord_conversion_queue_length", "gauge"},
    };
    for (auto& [name, type] : families) {
        // The newline before each TYPE line means it cannot be the first line of the text.
        EXPECT_NE(text.find(std::string("\n# TYPE ") + name + " " + type + "\n"), std::string::npos) << name;
        EXPECT_NE(text.find(std::string("# HELP ") + name + " "), std::string::npos) << name;
    }
    // A running card reads 1 and an unavailable card reads 0. The time left for /rec is 12.5 hours
    // × 3600, which is 45000 seconds.
    const std::string lines[] = {
        "kord_channel_recording{" + studio + "} 1",
        "kord_channel_recording{channel=\"Caf\xEF\xBF\xBD\"} 0",
        "kord_channel_armed{channel=\"Caf\xEF\xBF\xBD\"} 1",
        "kord_channel_peak_dbfs{" + studio + "} -6.5",
        "kord_channel_recorded_seconds_total{" + studio + "} 3612.25",
        "kord_card_available{card=\"KORD Signal Generator\"} 1",
        R"(kord_card_available{card="USB \"Desk\""} 0)",
        "kord_lost_periods_total{card=\"KORD Signal Generator\"} 3",
        "kord_alarm_active{kind=\"clipping\"," + std::string(R"(subject="Studio \"A\"\\1\nlive")") + "} 1",
        R"(kord_alarm_active{kind="card-unavailable",subject="USB \"Desk\""} 1)",
        "kord_folder_free_bytes{folder=\"/rec\"} 5000000000",
        "kord_folder_free_bytes{folder=\"/spare\"} 1000",
        "kord_folder_time_left_seconds{folder=\"/rec\"} 45000",
        "kord_conversion_queue_length 7",
    };
    // Newlines on both sides force a match on the whole line, so a prefix such as "} 1" cannot
    // match a line ending "} 10".
    for (const std::string& l : lines)
        EXPECT_NE(text.find("\n" + l + "\n"), std::string::npos) << l << "\n" << text;
    // Not known yet: no sample rather than a made-up one.
    EXPECT_EQ(text.find("kord_folder_time_left_seconds{folder=\"/spare\"}"), std::string::npos);
    // The Prometheus text format requires the last line to end with a newline.
    EXPECT_EQ(text.back(), '\n');
}
