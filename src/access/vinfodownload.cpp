#include "access/vinfodownload.h"

#include "platform/threads.h"

namespace kord {

TVInfoDownload::TVInfoDownload(int id, int mode) : id(id), mode(mode) {}

TVInfoDownload::~TVInfoDownload() {
    Terminate();
    WaitFor();
}

void TVInfoDownload::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void TVInfoDownload::Terminate() { request_.abort(); }

void TVInfoDownload::WaitFor() {
    if (thread_.joinable()) thread_.join();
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

void TVInfoDownload::Execute() {
    setCurrentThreadName("kord-update");
    WebRequestSpec spec;
    spec.host = fHost;
    spec.caFile = fCAFile;
    WebReply r;
    if (mode == 0) {
        spec.userAgent = "CheckUpdates/1.0";
        if (std::optional<std::string> path = urlPath(fURI)) {
            spec.path = versionPath(*path);
            r = request_.get(spec);
        } else {
            r.failure = true;
            r.err = 3;  // the library's code for a malformed address
            r.errmsg = "Not a valid address";
        }
    } else {
        spec.userAgent = "AppEvents/1.1";
        spec.path = reportPath(pid, ver, etype, text);
        r = request_.get(spec);
    }
    Message m;
    m.id = kVersionCheckDone;
    m.wparam = id;
    m.lparam = static_cast<int32_t>(r.err);
    m.text = r.failure ? r.errmsg : r.answer;
    m.record = {static_cast<uint8_t>(r.failure), static_cast<uint8_t>(mode)};
    mainQueue().post(std::move(m));
}

}  // namespace kord
