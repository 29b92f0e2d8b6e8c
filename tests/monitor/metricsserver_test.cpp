// The metrics endpoint over HTTP: what each request gets, the addresses it
// takes, a port in use; then a real Prometheus server scrapes it, and
// promtool finds nothing to say about its text.
#include "monitor/metricsserver.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "monitor/metricstext.h"
#include "process.h"
#include "snapshotfixture.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// status stays 0 when curl could not complete the request, for example when nothing is listening.
// allow holds only the value of an Allow header.
struct Reply {
    long status = 0;
    std::string type, body, allow;
};

// Appends each body chunk to the string. Returning size * n tells curl that everything was taken;
// any other value would make curl abort the transfer.
size_t collect(char* p, size_t size, size_t n, void* to) {
    static_cast<std::string*>(to)->append(p, size * n);
    return size * n;
}
size_t header(char* p, size_t size, size_t n, void* to) {
    const std::string line(p, size * n);
    // curl hands over one header line at a time, with its CRLF. For example, "Allow: GET,
    // HEAD\r\n" is stored as "GET, HEAD".
    if (line.rfind("Allow: ", 0) == 0) *static_cast<std::string*>(to) = line.substr(7, line.find('\r') - 7);
    return size * n;
}

Reply request(const std::string& url, const char* method = "GET") {
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Sets the method text as given, which is how POST and DELETE are sent here without a body.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.allow);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    // Keeps loopback requests away from any proxy set in the environment.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // On a failed transfer the status and type keep their defaults, which the check after stop()
    // relies on.
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
        const char* type = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
        if (type) r.type = type;
    }
    curl_easy_cleanup(c);
    return r;
}

// A port nobody listens on now.
int freePort() {
    // Binding to port 0 on loopback makes the kernel choose an unused port, which getsockname then
    // reads back. The port is released on close, so it is only known to be free at that moment.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

}  // namespace

TEST(MetricsServer, AnswersMetricsAtItsPathAndNothingElse) {
    SnapshotBox box;
    MetricsServer server(box);
    std::string why;
    // Port 0 lets the server pick its own port; address() and port() then report the real one.
    ASSERT_TRUE(server.start("127.0.0.1:0", why)) << why;
    const std::string base = "http://" + server.address();
    EXPECT_EQ(server.address(), "127.0.0.1:" + std::to_string(server.port()));

    // Nothing published yet: a failed scrape, not zeros.
    EXPECT_EQ(request(base + "/metrics").status, 503);

    const auto snapshot = std::make_shared<StatusSnapshot>(test::smallSnapshot());
    box.publish(snapshot);
    Reply r = request(base + "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.type, "text/plain; version=0.0.4; charset=utf-8");
    // The body must match metricsText of the published snapshot byte for byte.
    EXPECT_EQ(r.body, metricsText(*snapshot));

    struct Case {
        const char* path;
        const char* method;
        long status;
    };
    // Only the exact path /metrics is served: the root, a trailing slash and other paths get 404,
    // and other methods get 405.
    for (const Case& c : {Case{"/", "GET", 404}, Case{"/metrics/", "GET", 404}, Case{"/other", "GET", 404},
                          Case{"/metrics", "POST", 405}, Case{"/metrics", "DELETE", 405}}) {
        r = request(base + c.path, c.method);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        if (c.status == 405) {
            EXPECT_EQ(r.allow, "GET, HEAD");
        }
    }
    server.stop();
    // Status 0 here means the connection itself failed, not an HTTP error.
    EXPECT_EQ(request(base + "/metrics").status, 0);  // nobody listens any more
}

TEST(MetricsServer, TakesTheAddressFormsTheCommandLineGives) {
    struct Case {
        const char* given;
        const char* host;  // nullptr: refused
        int port;
    };
    const Case cases[] = {
        {"9464", "127.0.0.1", 9464},
        {"127.0.0.1:9464", "127.0.0.1", 9464},
        {"[::1]:9464", "::1", 9464},
        {"localhost:0", "localhost", 0},
        {"0.0.0.0:65535", "0.0.0.0", 65535},
        {"", nullptr, 0},
        {"localhost", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {":9464", nullptr, 0},
        {"::1:9464", nullptr, 0},
        {"[::1]9464", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:94x4", nullptr, 0},
        {"127.0.0.1:-1", nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string host, why;
        int port = -1;
        const bool ok = parseListenAddress(c.given, host, port, why);
        EXPECT_EQ(ok, c.host != nullptr) << c.given << ": " << why;
        if (ok) {
            EXPECT_EQ(host, c.host) << c.given;
            EXPECT_EQ(port, c.port) << c.given;
        } else {
            // The refusal message quotes the given text, for example "bogus" is not ADDR:PORT.
            EXPECT_NE(why.find(std::string("\"") + c.given + "\" is not ADDR:PORT"), std::string::npos)
                << why;
        }
    }
}

TEST(MetricsServer, APortInUseOrAnUnknownHostFailsWithTheReason) {
    SnapshotBox box;
    MetricsServer first(box), second(box);
    std::string why;
    ASSERT_TRUE(first.start("127.0.0.1:0", why)) << why;
    const std::string taken = first.address();
    // A second server on the first one's actual address must fail with the system's reason and
    // must not report that it is running.
    EXPECT_FALSE(second.start(taken, why));
    EXPECT_EQ(why, "cannot listen at " + taken + ": Address already in use");
    EXPECT_FALSE(second.running());

    EXPECT_FALSE(second.start("no-such-host.invalid:9464", why));
    // rfind at position 0 checks only the prefix; the resolver's text after the colon varies from
    // system to system.
    EXPECT_EQ(why.rfind("cannot find the address no-such-host.invalid: ", 0), 0u) << why;
    EXPECT_FALSE(second.start("bogus", why));
    EXPECT_EQ(why.rfind("\"bogus\" is not ADDR:PORT", 0), 0u) << why;
    // The first one still serves.
    box.publish(std::make_shared<StatusSnapshot>());
    // The failed starts of the second server leave the first one answering.
    EXPECT_EQ(request("http://" + taken + "/metrics").status, 200);
}

TEST(MetricsServer, ServesOnIPv6Loopback) {
    SnapshotBox box;
    box.publish(std::make_shared<StatusSnapshot>());
    MetricsServer server(box);
    std::string why;
    // Skips instead of failing where [::1] cannot be bound.
    if (!server.start("[::1]:0", why)) GTEST_SKIP() << "no IPv6 loopback here: " << why;
    EXPECT_EQ(server.address(), "[::1]:" + std::to_string(server.port()));
    EXPECT_EQ(request("http://" + server.address() + "/metrics").status, 200);
}

namespace {
// Debian's prometheus package: installed, or unpacked by install-deps.sh
// into the sources' .tools folder.
std::string debianTool(const char* name) {
    const std::string installed = std::string("/usr/bin/") + name;
    // X_OK checks that the file exists and can be executed.
    if (access(installed.c_str(), X_OK) == 0) return installed;
    return std::string(KORD_TOOLS_DIR "/prometheus/usr/bin/") + name;
}
// Both tool paths are resolved once, at static initialisation.
const std::string kPrometheus = debianTool("prometheus");
const std::string kPromtool = debianTool("promtool");

// A private Prometheus server scraping our endpoint every second; stopped
// however the test ends.
class RealPrometheus : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kPrometheus.c_str(), X_OK) != 0)
            GTEST_SKIP() << kPrometheus << " is not installed (Debian's prometheus)";
    }
    void TearDown() override {
        if (prometheus) {
            prometheus->signal(SIGTERM);
            // A negative result means Prometheus did not exit within 20 s.
            if (prometheus->wait(std::chrono::seconds(20)) < 0) prometheus.reset();  // SIGKILL
        }
    }
    void startPrometheus(const std::string& target) {
        // This is Prometheus's own web port, which query() uses later.
        port = freePort();
        // A one-second scrape interval and timeout make the first scrape land within seconds of
        // start.
        test::writeText(dir / "prometheus.yml",
                        "global:\n"
                        "  scrape_interval: 1s\n"
                        "  evaluation_interval: 1s\n"
                        "scrape_configs:\n"
                        "  - job_name: kord\n"
                        "    scrape_interval: 1s\n"
                        "    scrape_timeout: 1s\n"
                        "    static_configs:\n"
                        "      - targets: ['" +
                            target + "']\n");
        prometheus = std::make_unique<test::Process>(
            std::vector<std::string>{
                kPrometheus, "--config.file=" + dir / "prometheus.yml", "--storage.tsdb.path=" + dir / "data",
                "--web.listen-address=127.0.0.1:" + std::to_string(port), "--log.level=warn"},
            std::map<std::string, std::string>{}, dir / "prometheus.log");
    }
    // The value of a query's first sample, "" while there is none.
    std::string query(const std::string& q) {
        // The query text is put into the URL as given, so callers must percent-encode it, as with
        // the label query below.
        const Reply r = request("http://127.0.0.1:" + std::to_string(port) + "/api/v1/query?query=" + q);
        if (r.status != 200) return {};
        const auto j = nlohmann::json::parse(r.body, nullptr, false);
        // Parsing is done with exceptions off, so invalid JSON only yields a discarded value. Each
        // result's value is a [timestamp, "text"] pair, and index 1 is the sample as text.
        if (j.is_discarded() || j["data"]["result"].empty()) return {};
        return j["data"]["result"][0]["value"][1].get<std::string>();
    }
    test::TempDir dir;
    int port = 0;
    std::unique_ptr<test::Process> prometheus;
};
}  // namespace

TEST_F(RealPrometheus, ScrapesWhatWasPublishedAndPromtoolFindsNothingToSay) {
    SnapshotBox box;
    StatusSnapshot s = test::smallSnapshot();
    box.publish(std::make_shared<StatusSnapshot>(s));
    MetricsServer server(box);
    std::string why;
    ASSERT_TRUE(server.start("127.0.0.1:0", why)) << why;
    startPrometheus(server.address());
    // Waits up to 60 s for the conversion queue length of the small snapshot to show up, and
    // prints Prometheus's log if it never does.
    ASSERT_TRUE(test::waitUntil([&] { return query("kord_conversion_queue_length") == "7"; },
                                std::chrono::seconds(60)))
        << test::readText(dir / "prometheus.log");
    // A later snapshot reaches it too, and the escaped labels came through
    // whole.
    s.conversionQueue = 11;
    // Publishing replaces the snapshot; the change from 7 to 11 shows that later scrapes pick up
    // the new one.
    box.publish(std::make_shared<StatusSnapshot>(s));
    EXPECT_TRUE(test::waitUntil([&] { return query("kord_conversion_queue_length") == "11"; },
                                std::chrono::seconds(30)));
    // Percent-encoded form of kord_card_available{card="USB \"Desk\""}, which checks that escaped
    // quotes inside a label survive the scrape.
    EXPECT_EQ(query("kord_card_available%7Bcard%3D%22USB%20%5C%22Desk%5C%22%22%7D"), "0");
    EXPECT_EQ(query("kord_lost_periods_total"), "3");

    // promtool reads the text from standard input and is silent when it has
    // no complaint; with no sample in some families as well.
    for (const StatusSnapshot& text : {s, StatusSnapshot{}}) {
        test::writeText(dir / "metrics.txt", metricsText(text));
        std::string said;
        // The command runs through sh so that standard input can be redirected from the file and
        // stderr merged into said; a clean check exits 0 and prints nothing.
        EXPECT_EQ(test::run({"sh", "-c",
                             std::string(kPromtool) + " check metrics < '" + dir / "metrics.txt" + "' 2>&1"},
                            &said),
                  0)
            << said;
        EXPECT_EQ(said, "");
    }
}
