#pragma once
// TVInfoDownload: the worker of the update check. One worker makes one
// request, a version request (mode 0) or an error report (mode 1), and hands
// its result to the main thread as a posted message; it never touches a
// window or the settings.
#include <memory>
#include <string>
#include <thread>

#include "access/webrequest.h"
#include "platform/postqueue.h"

namespace kord {

// The worker's result, posted to the main thread: wparam is the worker's id,
// lparam its error code, text the answer or the error text, record[0] whether
// it failed and record[1] its mode.
inline constexpr MessageId kVersionCheckDone = static_cast<MessageId>(1050);

class TVInfoDownload {
public:
    TVInfoDownload(int id, int mode);
    ~TVInfoDownload();  // Terminate and WaitFor
    TVInfoDownload(const TVInfoDownload&) = delete;
    TVInfoDownload& operator=(const TVInfoDownload&) = delete;

    // Set before Start (main thread).
    std::string fHost;    // the update server: name[:port]
    std::string fCAFile;  // empty: the system's certificate store
    std::string fURI;     // the version file's address (mode 0)
    bool fFailureDlg = true;
    std::string ver;    // the program's own version
    std::string pid;    // product identifier (mode 1)
    std::string etype;  // "1" (mode 1)
    std::string text;   // the report, percent-encoded (mode 1)

    // Main thread.
    void Start();
    // Any thread: ask the running request to end now.
    void Terminate();
    // Main thread: wait until the worker has ended.
    void WaitFor();

    const int id;
    const int mode;  // 0 version request, 1 error report

    // The request path of each mode (exposed for the tests of the wire form).
    static std::string versionPath(const std::string& versionFilePath);
    static std::string reportPath(const std::string& pid, const std::string& ver, const std::string& etype,
                                  const std::string& encodedText);

private:
    void Execute();

    WebRequest request_;
    std::thread thread_;
};

}  // namespace kord
