#pragma once
// TVInfoDownload: the worker of the update check. One worker makes one
// request, a version request (mode 0) or an error report (mode 1), and hands
// its result to the main thread as a posted message; it never touches a
// window or the settings.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "access/webrequest.h"
#include "platform/postqueue.h"

namespace kord {

// The worker's result, posted to the main thread as
// MessageId::VersionCheckDone: target is the worker's id, value its error
// code, text the answer or the error text, record[0] whether it failed and
// record[1] its mode.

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
    // Any thread: the running request ends now and its result is dropped.
    void Terminate();
    // Main thread: waits until the worker has ended. A worker that does not
    // end within kAbandonAfter (the resolver of a host name can hold it, and
    // cannot be interrupted) is left to end by itself, so closing the window
    // never waits on the network; it owns what it still uses.
    void WaitFor();
    static constexpr std::chrono::milliseconds kAbandonAfter{2000};

    const int id;
    const int mode;  // 0 version request, 1 error report

    // The request path of each mode (exposed for the tests of the wire form).
    static std::string versionPath(const std::string& versionFilePath);
    static std::string reportPath(const std::string& pid, const std::string& ver, const std::string& etype,
                                  const std::string& encodedText);

private:
    // What the thread shares with its owner; it outlives the owner when the
    // worker is abandoned.
    struct Shared {
        WebRequest request;
        std::atomic<bool> terminated{false};
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    struct Job;
    static void Execute(Job job);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

}  // namespace kord
