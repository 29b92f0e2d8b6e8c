// The alarm webhook against the tests' own HTTP server on 127.0.0.1: what
// arrives there, and what is logged when the server fails, refuses, never
// answers or redirects.
#include "alarms/webhook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "loglines.h"
#include "loopbackhttp.h"
#include "process.h"

namespace kord {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;

const AlarmEvent kRaised{AlarmKind::Silence, true, "Studio \"1\"", "Peak below -60 dBFS for 300 s", 0,
                         1765670400};
const AlarmEvent kCleared{AlarmKind::CardUnavailable, false, "Card A", "", 42, 1765670442};

// Sends one more alarm to a path that answers 200 and waits for it: as alarms
// are sent in order, every one delivered before has then been handled.
void settle(AlarmWebhook& hook, LoopbackHttpServer& server) {
    const size_t before = server.requests().size();
    hook.setUrl(server.url("/settle"));
    hook.deliver(kRaised);
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const auto got = server.requests();
            return got.size() > before && got.back().target == "/settle";
        },
        20s));
}

TEST(AlarmWebhook, TheAlarmArrivesAsJson) {
    LoopbackHttpServer server;
    test::LogLines log;
    {
        AlarmWebhook hook;
        hook.setUrl(server.url("/hook?room=7"));
        hook.deliver(kRaised);
        hook.deliver(kCleared);
        settle(hook, server);
    }
    const std::vector<LoopbackHttpServer::Request> got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    const nlohmann::json expected[] = {
        {{"kind", "silence"},
         {"state", "raised"},
         {"subject", "Studio \"1\""},
         {"text", "Peak below -60 dBFS for 300 s"},
         {"time", 1765670400}},
        {{"kind", "card-unavailable"},
         {"state", "cleared"},
         {"subject", "Card A"},
         {"text", ""},
         {"seconds", 42},
         {"time", 1765670442}},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].method, "POST");
        EXPECT_EQ(got[i].target, "/hook?room=7");
        EXPECT_EQ(got[i].headers.at("content-type"), "application/json");
        EXPECT_EQ(nlohmann::json::parse(got[i].body), expected[i]);
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(AlarmWebhook, FailuresAreLoggedOncePerCauseAndNeverWithTheCredentials) {
    LoopbackHttpServer server;
    server.answer("/fail", 500);
    server.answer("/moved", 302);
    server.answer("/never", 0);
    const std::string here = "(http://127.0.0.1:" + std::to_string(server.port()) + ")";
    const int closed = test::closedLoopbackPort();
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> logged;  // regular expressions, in order
        std::vector<std::string> paths;   // requests the server saw, in order
    };
    const std::string worksAgain = "^Alarm webhook works again$";
    const Case cases[] = {
        {"server error",
         server.url("/fail"),
         {"^Alarm webhook failed: HTTP 500 \\" + here + "$", worksAgain},
         {"/fail", "/fail", "/settle"}},
        {"credentials",
         "http://alice:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/fail",
         {"^Alarm webhook failed: HTTP 500 \\" + here + "$", worksAgain},
         {"/fail", "/fail", "/settle"}},
        {"redirect not followed",
         server.url("/moved"),
         {"^Alarm webhook failed: HTTP 302 \\(redirects are not followed\\) \\" + here + "$", worksAgain},
         {"/moved", "/moved", "/settle"}},
        {"refused",
         "http://127.0.0.1:" + std::to_string(closed) + "/hook",
         {"^Alarm webhook failed: .*(refused|connect).* \\(http://127.0.0.1:" + std::to_string(closed) +
              "\\)$",
          worksAgain},
         {"/settle"}},
        {"never answers",
         server.url("/never"),
         {"^Alarm webhook failed: .*[Tt]imed out.*\\" + here + "$", worksAgain},
         {"/never", "/never", "/settle"}},
        {"not http", "file:///etc/passwd", {"^Alarm webhook failed: .*file.*", worksAgain}, {"/settle"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.requests().size();
        test::LogLines log;
        {
            // A total of 1 s instead of 10 s, so the server that never
            // answers costs a second per alarm.
            AlarmWebhook hook(5s, 1s);
            hook.setUrl(c.url);
            hook.deliver(kRaised);
            hook.deliver(kCleared);
            settle(hook, server);
            // The settling alarm's own line comes once its reply is read.
            log.waitForCount(c.logged.size(), 5s);
        }
        std::vector<testing::Matcher<std::string>> matchers;
        for (const std::string& re : c.logged) matchers.push_back(testing::ContainsRegex(re));
        EXPECT_THAT(log.lines(), testing::ElementsAreArray(matchers));
        for (const std::string& line : log.lines()) {
            EXPECT_THAT(line, testing::Not(testing::HasSubstr("alice")));
            EXPECT_THAT(line, testing::Not(testing::HasSubstr("s3cret")));
        }
        std::vector<std::string> paths;
        std::vector<LoopbackHttpServer::Request> got = server.requests();
        for (size_t i = before; i < got.size(); ++i) paths.push_back(got[i].target);
        EXPECT_EQ(paths, c.paths);
        if (std::string(c.name) == "credentials") {
            ASSERT_GT(got.size(), before);
            EXPECT_EQ(got[before].headers["authorization"], "Basic YWxpY2U6czNjcmV0");  // alice:s3cret
        }
    }
}

TEST(AlarmWebhook, AServerThatNeverAnswersDelaysNeitherTheCallerNorTheShutdown) {
    LoopbackHttpServer server;
    server.answer("/never", 0);
    test::LogLines log;
    // The real timeouts (10 s in all): a deliver or a shutdown that waited
    // for the POST would take that long.
    auto hook = std::make_unique<AlarmWebhook>();
    hook->setUrl(server.url("/never"));
    hook->deliver(kRaised);
    ASSERT_TRUE(server.waitFor("/never", 10s));
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        hook->deliver(kCleared);
        slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(slowest, 5s);
    const auto start = std::chrono::steady_clock::now();
    hook.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kord
