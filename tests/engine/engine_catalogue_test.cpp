// The engine with a catalogue set: a recording's row appears when it starts,
// is updated when it finishes and when it is protected, all from the engine's
// own events, into a private PostgreSQL server.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config.h"
#include "core/dispatcher.h"
#include "engine/engine.h"
#include "fakecards.h"
#include "postgresserver.h"
#include "process.h"
#include "recording/protectedlist.h"
#include "testsupport.h"

using namespace kord;
using namespace kord::test;

namespace {

std::string findDescriptor(const std::string& datapath) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(datapath))
        if (e.path().extension() == ".kord") return e.path().string();
    return {};
}

}  // namespace

TEST(EngineCatalogue, ARecordingsRowFollowsItFromStartToProtection) {
    if (PostgresServer::binDir().empty()) GTEST_SKIP() << "no PostgreSQL server installed";
    PostgresServer server;
    ASSERT_TRUE(server.ready()) << server.failure();
    AppDataSandbox sandbox;
    SimulatedTime time{{2024, 5, 1, 10, 0, 0, 0}};
    drainMainQueue();
    config c;
    loadconfig(c);
    c.chcount = 1;
    c.channels[0].name = "Studio";
    c.channels[0].chnum = 1;
    c.codec = Codec::Wav;  // final as recorded: no conversion
    c.catalogueConnection = server.connection();
    c.catalogueRecorder = "studio-a";
    saveconfig(c);
    FakeCards cards({2}, {}, {"Desk"});
    Engine e(cards);
    e.startup();
    auto row = [&] {
        dispatcher().processMessages();
        return server.sql("SELECT recorder, channel, card, input, format, status, protected, "
                          "frames > 0, size_bytes > 44, length(sha256) FROM kord_recordings");
    };
    e.arm(0);
    ASSERT_TRUE(waitUntil([&] { return row() == "studio-a|Studio|Desk|1|wav|recording|f|f|f|0"; },
                          std::chrono::seconds(60)))
        << row();
    cards.deliver(0, 500, 1000);
    e.disarm(0);
    ASSERT_TRUE(waitUntil([&] { return row() == "studio-a|Studio|Desk|1|wav|finished|f|t|t|64"; },
                          std::chrono::seconds(60)))
        << row();
    const std::string descriptor = findDescriptor(cfg.datapath);
    std::string error;
    ASSERT_EQ(setProtected(cfg.datapath, descriptor, true, error), ProtectResult::Changed) << error;
    ASSERT_TRUE(waitUntil([&] { return row() == "studio-a|Studio|Desk|1|wav|finished|t|t|t|64"; },
                          std::chrono::seconds(60)))
        << row();
    EXPECT_EQ(server.sql("SELECT recording FROM kord_recordings"), protectionKey(descriptor, cfg.datapath));
    // Another process (kordasio --unprotect) takes the mark away: the list
    // file changes under the running recorder, which tells the catalogue.
    writeText(protectedListPath(cfg.datapath), formatProtectedList({}));
    ASSERT_TRUE(waitUntil(
        [&] {
            time.advanceMs(1000);
            e.tick();
            return row() == "studio-a|Studio|Desk|1|wav|finished|f|t|t|64";
        },
        std::chrono::seconds(60)))
        << row();
    e.shutdown();
}
