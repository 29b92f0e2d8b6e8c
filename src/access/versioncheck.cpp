#include "access/versioncheck.h"

#include <cstdlib>

#include "access/reporttext.h"
#include "access/version.h"
#include "access/versioncompare.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "core/notice.h"

namespace kord {

void NoticeVersionCheckView::errorBox(const std::string& text) {
    showNotice({"KORD", text, NoticeKind::Error});
}

bool NoticeVersionCheckView::questionBox(const std::string& text) {
    showNotice({"KORD", text, NoticeKind::Information});
    return false;
}

void NoticeVersionCheckView::infoBox(const std::string& text) {
    showNotice({"KORD", text, NoticeKind::Information});
}

TVersionCheck::TVersionCheck(VersionCheckView* view) : view_(view ? view : &noticeView_) {
    // The own version comes from the build, so it is always present.
    fFileversion = fileVersion();
    fproductname = productName();
    fProductDescription = productDescription();
    fpresent = true;
    dispatcher().on(MessageId::VersionCheckDone, [this](Message& m) { workerDone(m); });
}

TVersionCheck::~TVersionCheck() {
    stopWorker();
    dispatcher().on(MessageId::VersionCheckDone, [](Message&) {});
}

void TVersionCheck::readSettings() {
    fHost = cfg.updatehost;
    fURLCurrVerFile = cfg.versionfile;
    fSiteName = cfg.sitename;
    fDownloadURL = cfg.downloadpage;
    fpid = cfg.productid;
    fCAFile = cfg.updatecafile;
}

void TVersionCheck::stopWorker() {
    if (mythread) {
        mythread->Terminate();
        mythread->WaitFor();
        mythread.reset();
    }
    pendingId_ = -1;
}

std::unique_ptr<TVInfoDownload> TVersionCheck::newWorker(int mode) {
    stopWorker();
    readSettings();
    auto w = std::make_unique<TVInfoDownload>(nextId_++, mode);
    w->fHost = fHost;
    w->fCAFile = fCAFile;
    w->ver = fFileversion;
    return w;
}

void TVersionCheck::Execute() {
    // No server is built in: without an update address there is nobody to
    // ask, and the user is told so instead of anything being contacted.
    if (!updateAddressSet(cfg)) {
        stopWorker();
        view_->infoBox(noUpdateAddressText());
        return;
    }
    auto w = newWorker(0);
    w->fURI = fURLCurrVerFile;
    w->fFailureDlg = fFailureDlg;
    pendingId_ = w->id;
    mythread = std::move(w);
    mythread->Start();
}

void TVersionCheck::reporterror(const std::string& text) {
    if (!cfg.sendreports || cfg.updatehost.empty()) return;
    // Where recordings lie, and the password's hash, stay on this machine.
    std::vector<std::string> secrets = recordingFolders(cfg);
    for (const std::string* s : {&cfg.basepath, &cfg.datapath, &cfg.logpath, &cfg.password})
        if (!s->empty()) secrets.push_back(*s);
    if (const char* home = std::getenv("HOME"); home && *home && std::string(home) != "/")
        secrets.push_back(home);
    const std::string report = scrubReport(text, secrets) + " System:" + systemDescription();

    auto w = newWorker(1);
    w->pid = std::to_string(fpid);
    w->etype = "1";
    w->text = percentEncode(report);
    mythread = std::move(w);
    mythread->Start();
}

void TVersionCheck::checkAtStartup() {
    if (cfg.checkupdates) Execute();
}

void TVersionCheck::workerDone(Message& m) {
    if (m.target != pendingId_ || m.record.size() < 2) return;  // a worker since replaced
    pendingId_ = -1;
    if (m.record[1] != 0) return;  // a report: nothing is read from its reply
    const bool failure = m.record[0] != 0;
    if (failure) {
        if (fFailureDlg)
            view_->errorBox("Could not download file version information from:\n" + fURLCurrVerFile + "\n" +
                            m.text + " (" + std::to_string(m.value) + ")");
        return;
    }
    if (!fpresent) return;
    const std::string v = m.text;  // already trimmed by the worker
    const VersionOrder order = compareVersions(v, fFileversion);
    if (order == VersionOrder::Invalid) return;
    if (order == VersionOrder::Newer && fDownloadDlg) {
        // The site name and the download page are settings that may be
        // empty: the server's name stands in for the one, and without the
        // other nothing is offered to be opened.
        const std::string news = "There is a new version " + v + " of this program\navailable at " +
                                 (fSiteName.empty() ? fHost : fSiteName);
        if (!acceptableAddress(fDownloadURL))
            view_->infoBox(news);
        else if (view_->questionBox(news + "\nDo you want to download it now?"))
            view_->openPage(fDownloadURL);
    } else if (fNoUpdatesDlg) {
        view_->infoBox("You already have the latest version " + fFileversion + " of this program");
    }
}

}  // namespace kord
