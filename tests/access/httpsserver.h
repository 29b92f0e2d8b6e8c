#pragma once
// A local HTTPS server for the update check's tests: a certificate authority
// and a certificate for "localhost" made with the openssl command for this
// run, and a small server (https_server.py) on 127.0.0.1 and a free port,
// started and stopped by the object. It records every request as received.
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "testsupport.h"

namespace kord::test {

struct ReceivedRequest {
    std::string requestLine;  // exactly as the server read it
    std::string userAgent, cacheControl, pragma;
};

class HttpsTestServer {
public:
    HttpsTestServer();
    ~HttpsTestServer();

    int port() const { return port_; }
    // "localhost:<port>": the name the certificate is made for.
    std::string host() const { return "localhost:" + std::to_string(port_); }
    // The test CA's certificate, to name in the CA file setting.
    std::string caFile() const { return dir_ / "ca.pem"; }

    // What the next requests get (see https_server.py for the modes).
    void answer(const std::string& reply, const std::string& mode = "reply");
    // Lets a "slow" request answer.
    void release();
    std::vector<ReceivedRequest> requests() const;

    // A port nothing listens on.
    static int closedPort();

private:
    TempDir dir_;
    std::unique_ptr<Process> server_;
    int port_ = 0;
};

}  // namespace kord::test
