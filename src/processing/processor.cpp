/*
 * Keeps the compression queue: files_ holds pending descriptor paths with the one being converted
 * at its head, and working_ marks that the worker holds a job. StartNext hands the head to
 * TProcessThread and signals workevent_. The result comes back as a queued call to onProcessed,
 * which pops the head, records a failure in brokenfiles_, runs the callbacks and starts the next
 * job. Each change goes to saver_ for a background write, while Destroy stops the saver and writes
 * both lists itself.
 */
#include "processing/processor.h"

#include <unistd.h>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/paths.h"
#include "processing/listfile.h"
#include "processing/mainthread.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"

namespace kord {

TProcessor::TProcessor(const std::string& folder, std::shared_ptr<Event> cleanupevent)
    : mypath(folder), cleanupevent_(std::move(cleanupevent)) {
    installMainThreadCalls();
    std::vector<std::string> broken;
    loadList(listPath(kBrokenFile), broken);
    // Only descriptors of the data folder are kept; a descriptor that is gone
    // since stays listed, as the record of a failure.
    const std::string datapath = cfgSnapshot().datapath;
    for (std::string& path : broken) {
        std::string reason = descriptorFileProblem(path, datapath);
        KORDdata d{};
        // The record is checked only when the path passes the folder check, the file exists and it
        // reads; a descriptor that is gone keeps an empty reason and stays listed.
        if (reason.empty() && ::access(path.c_str(), F_OK) == 0 && readkordfile(path, d))
            reason = descriptorRecordProblem(d);
        if (reason.empty())
            brokenfiles_.push_back(std::move(path));
        else
            logRefusal(path, reason);
    }
    mythread = std::make_unique<TProcessThread>(converter_, workevent_);
    mythread->setCallback(
        [this](TProcessThread* sender, const std::string& filename, const std::string& audiofile, bool ok,
               const std::string& errstring) { onProcessed(sender, filename, audiofile, ok, errstring); });
    mythread->Start();
}

TProcessor::~TProcessor() {
    try {
        Destroy();
    } catch (const std::exception& e) {
        logevent(std::string("Exception detected: ") + e.what());
    }
}

std::string TProcessor::listPath(const char* name) const {
    if (mypath.empty() || mypath.back() == '/') return mypath + name;
    return mypath + "/" + name;
}

void TProcessor::saveTasks() { saver_.save(listPath(kTaskFile), files()); }

void TProcessor::saveBroken() { saver_.save(listPath(kBrokenFile), brokenfiles_); }

void TProcessor::flushLists() { saver_.flush(); }

void TProcessor::StartNext() {
    std::lock_guard g(queuelock);
    // working_ keeps a second job from being handed over while one runs; onProcessed clears it
    // before calling here again.
    if (files_.empty() || working_) return;
    working_ = true;
    mythread->setFileToProcess(files_.front());
    workevent_.set();
}

void TProcessor::AddFile(const std::string& path) {
    {
        std::lock_guard g(queuelock);
        files_.push_back(path);
    }
    if (startcompression) StartNext();
    saveTasks();
}

void TProcessor::LoadTasks() {
    std::vector<std::string> saved;
    if (!loadList(listPath(kTaskFile), saved)) return;
    const std::string datapath = cfgSnapshot().datapath;
    for (const std::string& path : saved) {
        KORDdata d{};
        std::string reason;
        if (!readStoredDescriptor(path, datapath, d, reason)) {
            // An empty reason skips the descriptor without a log line.
            if (!reason.empty()) logRefusal(path, reason);
            continue;
        }
        if (d.status == kStatusFinal) continue;
        std::lock_guard g(queuelock);
        files_.push_back(path);
    }
    size_t count = files().size();
    if (count > 0) logevent("  " + std::to_string(count) + " files queued for compression");
    StartNext();
    saveTasks();
}

void TProcessor::onProcessed(TProcessThread*, const std::string& filename, const std::string& audiofile, bool ok,
                             const std::string& errstring) {
    std::string head;
    {
        std::lock_guard g(queuelock);
        // The head is the path StartNext handed to the worker, so popping it removes the job that
        // just finished.
        if (!files_.empty()) {
            head = files_.front();
            files_.erase(files_.begin());
        }
    }
    const std::string name = baseNameOf(audiofile);
    if (ok) {
        logevent("File: " + name + " compressed.");
    } else {
        brokenfiles_.push_back(head);
        logevent("Unable to compress file: " + name + ". " + errstring);
    }
    if (onResult) onResult(audiofile, ok, errstring);
    if (ok && onConverted) onConverted(filename, audiofile);
    // After DoNotStart, working_ stays true, so no further job starts and the cleanup event is not
    // set.
    if (startcompression) {
        if (cleanupevent_) cleanupevent_->set();
        {
            std::lock_guard g(queuelock);
            working_ = false;
        }
        StartNext();
    }
    // The task list is saved on every result; the broken list only when it grew.
    saveTasks();
    if (!ok) saveBroken();
}

void TProcessor::DoNotStart() { startcompression = false; }

void TProcessor::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // Unbound first: the result of the conversion cut short below never
    // arrives, so its path stays at the head of the saved list.
    mythread->setCallback({});
    // Break cuts the running conversion short, and Terminate plus the event wake the idle loop.
    // WaitFor joins before mythread is destroyed, because the thread refers to converter_ and
    // workevent_.
    converter_.Break();
    mythread->Terminate();
    workevent_.set();
    mythread->WaitFor();
    mythread.reset();
    // The final lists are written here, on the caller's thread, so that their
    // errors reach the caller; anything the saver still held is older.
    saver_.stop();
    // files() still holds the interrupted job at its head, so it is retried at the next start.
    saveList(listPath(kTaskFile), files());
    saveList(listPath(kBrokenFile), brokenfiles_);
}

std::vector<std::string> TProcessor::files() const {
    std::lock_guard g(queuelock);
    return files_;
}

std::vector<std::string> TProcessor::brokenfiles() const { return brokenfiles_; }

bool TProcessor::working() const {
    std::lock_guard g(queuelock);
    return working_;
}

}  // namespace kord
