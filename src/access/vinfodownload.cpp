#include "access/vinfodownload.h"

#include "platform/threads.h"

namespace kord {

TVInfoDownload::TVInfoDownload(int id, int mode) : id(id), mode(mode) {}

TVInfoDownload::~TVInfoDownload() {
    Terminate();
    WaitFor();
}

struct TVInfoDownload::Job {
    std::shared_ptr<Shared> shared;
    int id, mode;
    std::string host, caFile, uri, ver, pid, etype, text;
};

void TVInfoDownload::Start() {
    thread_ = std::thread(Execute, Job{shared_, id, mode, fHost, fCAFile, fURI, ver, pid, etype, text});
}

void TVInfoDownload::Terminate() {
    shared_->terminated = true;
    shared_->request.abort();
}

void TVInfoDownload::WaitFor() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(shared_->mutex);
    const bool ended = shared_->ended.wait_for(lock, kAbandonAfter, [&] { return shared_->done; });
    lock.unlock();
    if (ended)
        thread_.join();
    else
        thread_.detach();
}

std::string TVInfoDownload::versionPath(const std::string& versionFilePath) {
    return "/pad/getpad.php?pad=" + versionFilePath + "&field=version";
}

// The space after "E:" cannot stand in a request line; it goes as "%20", as
// an address parser would send it.
std::string TVInfoDownload::reportPath(const std::string& pid, const std::string& ver,
                                       const std::string& etype, const std::string& encodedText) {
    return "/pad/appevents.php?product=" + pid + "&version=" + ver + "&type=" + etype + "&msg=E:%20" +
           encodedText;
}

void TVInfoDownload::Execute(Job job) {
    setCurrentThreadName("kord-update");
    Shared& shared = *job.shared;
    WebRequestSpec spec;
    spec.host = job.host;
    spec.caFile = job.caFile;
    WebReply r;
    if (job.mode == 0) {
        spec.userAgent = "CheckUpdates/1.0";
        if (std::optional<std::string> path = urlPath(job.uri)) {
            spec.path = versionPath(*path);
            r = shared.request.get(spec);
        } else {
            r.failure = true;
            r.err = 3;  // the library's code for a malformed address
            r.errmsg = "Not a valid address";
        }
    } else {
        spec.userAgent = "AppEvents/1.1";
        spec.path = reportPath(job.pid, job.ver, job.etype, job.text);
        r = shared.request.get(spec);
    }
    // A terminated worker's result is dropped here: nobody waits for it, and
    // an abandoned worker may end after the program's main loop.
    if (!shared.terminated) {
        Message m;
        m.id = MessageId::VersionCheckDone;
        m.target = job.id;
        m.value = static_cast<int32_t>(r.err);
        m.text = r.failure ? r.errmsg : r.answer;
        m.record = {static_cast<uint8_t>(r.failure), static_cast<uint8_t>(job.mode)};
        mainQueue().post(std::move(m));
    }
    std::lock_guard g(shared.mutex);
    shared.done = true;
    shared.ended.notify_all();
}

}  // namespace kord
