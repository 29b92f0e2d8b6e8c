/*
 * Starts a local HTTPS server process for tests and talks to it only through files in the object's
 * own temporary folder. The constructor copies a CA and server certificate, made once per test
 * program, into that folder, writes the first reply and mode, launches a Python script with the
 * folder as its argument, and waits for the script to write its port. answer and release write
 * files the script reads, and requests parses the log the script writes. The destructor writes the
 * release file before it signals the process, so a reply that is held back is let go before the
 * stop.
 */
#include "httpsserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace kord::test {

namespace {

// Prepends "openssl" to the arguments and runs the command; its output is captured and dropped. A
// nonzero exit throws, and the message names only the first argument (the subcommand, e.g. "req"
// or "x509").
void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (run(argv, &out) != 0) throw std::runtime_error("openssl failed: " + args.front());
}

// One CA and one server certificate per test program: elliptic-curve keys
// are made in milliseconds.
const std::string& certificates() {
    // The function-local statics are set up once, on the first call. The TempDir lives until the
    // program exits, so every HttpsTestServer can copy the same files.
    static TempDir dir;
    static const std::string folder = [] {
        const std::string d = dir.path();
        // The self-signed CA has a P-256 key with no passphrase (-nodes) and is valid for 2 days.
        // It is marked CA:TRUE with keyCertSign so that it can sign the server certificate below.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=KORD Test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
        // The server's own key and signing request, with the subject CN=localhost.
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"});
        writeText(d + "/ext.cnf",
                  "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        // The CA signs the request, which gives server.pem. -CAcreateserial writes a serial file
        // next to ca.pem.
        openssl({"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                 "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext.cnf"});
        return d;
    }();
    return folder;
}

}  // namespace

// Each server copies the certificates into its own dir_, so the script finds everything it needs
// in the one folder it is given.
HttpsTestServer::HttpsTestServer() {
    const std::string& certs = certificates();
    for (const char* f : {"ca.pem", "server.pem", "server.key"})
        std::filesystem::copy_file(certs + "/" + f, dir_ / f);
    // A reply and the mode "reply" exist before the script starts, so even the first request has
    // something to answer with.
    answer("4.6.0.0");
    server_ =
        std::make_unique<Process>(std::vector<std::string>{"python3", KORD_HTTPS_SERVER_SCRIPT, dir_.path()},
                                  std::map<std::string, std::string>{}, dir_ / "server.log");
    // The wait ends when the port file appears or the process stops. After that, only the file's
    // presence decides. If the file is missing, whether after 20 s or after the script exited, the
    // constructor throws with the script's log.
    if (!waitUntil([&] { return std::filesystem::exists(dir_ / "port") || !server_->running(); },
                   std::chrono::seconds(20)) ||
        !std::filesystem::exists(dir_ / "port"))
        throw std::runtime_error("the test server did not start: " + readText(dir_ / "server.log"));
    // The port file holds the port number the script listens on, in decimal.
    port_ = std::stoi(readText(dir_ / "port"));
}

// The release comes before SIGTERM so that a "slow" reply the server still holds is let go first.
// The wait is capped at 5 s.
HttpsTestServer::~HttpsTestServer() {
    release();
    server_->signal(SIGTERM);
    server_->wait(std::chrono::seconds(5));
}

// Removing the release file means a new "slow" answer holds its reply again until release() is
// called. The error_code overload keeps a missing file from throwing.
void HttpsTestServer::answer(const std::string& reply, const std::string& mode) {
    writeText(dir_ / "reply", reply);
    writeText(dir_ / "mode", mode);
    std::error_code ec;
    std::filesystem::remove(dir_ / "release", ec);
}

// Only the file's presence counts; its content is empty.
void HttpsTestServer::release() { writeText(dir_ / "release", ""); }

std::vector<ReceivedRequest> HttpsTestServer::requests() const {
    std::vector<ReceivedRequest> out;
    std::error_code ec;
    if (!std::filesystem::exists(dir_ / "requests.log", ec)) return out;
    const std::string log = readText(dir_ / "requests.log");
    size_t pos = 0;
    // Returns the text up to the next newline, or up to the end, and moves pos past it. On the
    // last line pos becomes size()+1, which ends the loop.
    auto line = [&] {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        std::string l = log.substr(pos, end - pos);
        pos = end + 1;
        return l;
    };
    // Returns the text after the first ": ", e.g. "User-Agent: CheckUpdates/1.0" gives
    // "CheckUpdates/1.0". A line without ": " gives an empty string.
    auto value = [](const std::string& l) {
        size_t colon = l.find(": ");
        return colon == std::string::npos ? std::string() : l.substr(colon + 2);
    };
    while (pos < log.size()) {
        ReceivedRequest r;
        r.requestLine = line();
        r.userAgent = value(line());
        r.cacheControl = value(line());
        r.pragma = value(line());
        line();  // the empty line between records
        out.push_back(r);
    }
    return out;
}

int HttpsTestServer::closedPort() {
    // Bind a port, note it and let it go: nothing listens there afterwards.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port (port 0) makes the kernel pick a free loopback port at bind. getsockname
    // then reads back which port it picked.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    // sin_port is in network byte order; ntohs turns it into the host's number.
    return ntohs(a.sin_port);
}

}  // namespace kord::test
