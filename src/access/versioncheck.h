#pragma once
// TVersionCheck: the update check and the error reports.
//
// Execute asks the update server for the latest version of the program and
// compares it with the program's own; the result is shown through the view
// (the windowed program's message boxes, or notices without windows).
// reporterror sends a short report of an unhandled error, when the settings
// allow reports at all. Each request runs on its own worker (TVInfoDownload);
// at most one exists, and a new request or report ends the previous one.
//
// The server's host, the version file's address, the site name, the download
// page, the product identifier and the CA file are settings (cfg), read when
// each request starts. None is built in: until the host and the version file
// are set, Execute only says so and reporterror sends nothing.
//
// Threads: main thread only. The worker's result arrives as a posted message
// (MessageId::VersionCheckDone) that the main thread's dispatcher hands to the object.
#include <memory>
#include <string>

#include "access/vinfodownload.h"

namespace kord {

// What the user sees of a version request.
class VersionCheckView {
public:
    virtual ~VersionCheckView() = default;
    virtual void errorBox(const std::string& text) = 0;
    // Yes (true) or No.
    virtual bool questionBox(const std::string& text) = 0;
    virtual void infoBox(const std::string& text) = 0;
    // Opens the page with the desktop's handler.
    virtual void openPage(const std::string& url) = 0;
};

// Without windows: each box is a notice (logged, and shown on stderr); a
// question is answered No, since nobody is there to answer it.
class NoticeVersionCheckView : public VersionCheckView {
public:
    void errorBox(const std::string& text) override;
    bool questionBox(const std::string& text) override;
    void infoBox(const std::string& text) override;
    void openPage(const std::string&) override {}
};

class TVersionCheck {
public:
    // `view` is kept, not owned; null shows notices.
    explicit TVersionCheck(VersionCheckView* view = nullptr);
    ~TVersionCheck();  // ends and frees a running worker
    TVersionCheck(const TVersionCheck&) = delete;
    TVersionCheck& operator=(const TVersionCheck&) = delete;

    // "Check for Updates...": starts a version request, or, with no update
    // address set, shows noUpdateAddressText() and contacts nothing.
    void Execute();
    // The application's exception handler: starts an error report of `text`
    // when cfg.sendreports allows it and an update server is set; otherwise
    // nothing leaves the machine.
    void reporterror(const std::string& text);
    // The recorder without windows: a version request at start-up only when
    // cfg.checkupdates says so.
    void checkAtStartup();

    // A version request whose result has not been handled yet.
    bool busy() const { return pendingId_ >= 0; }
    // A worker exists (running, or ended and not yet freed).
    bool hasWorker() const { return mythread != nullptr; }
    // Ends and frees the running worker (its result is dropped).
    void stopWorker();

    // As the settings gave them for the last request.
    bool fFailureDlg = true;
    std::string fURLCurrVerFile;
    std::string fSiteName;
    int fpid = 0;
    bool fDownloadDlg = true;
    bool fNoUpdatesDlg = true;
    bool fpresent = false;
    std::string fFileversion = "0.0.0.0";
    std::string fproductname = "Unknown";
    std::string fProductDescription = "Unknown";
    std::string fDownloadURL;
    std::string fHost;
    std::string fCAFile;

private:
    void readSettings();
    void workerDone(Message& m);
    std::unique_ptr<TVInfoDownload> newWorker(int mode);

    std::unique_ptr<TVInfoDownload> mythread;
    NoticeVersionCheckView noticeView_;
    VersionCheckView* view_;
    int nextId_ = 0;
    int pendingId_ = -1;
};

}  // namespace kord
