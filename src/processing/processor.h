#pragma once
// TProcessor: the compression queue. Finished recordings that need converting
// arrive as descriptor paths (AddFile, from the main thread's handler of
// WriteKORDFile); the queue hands them one at a time, oldest first, to its
// worker (TProcessThread) and its one converter, logs each result, keeps the
// paths whose conversion failed, and wakes the cleanup thread after each
// conversion.
//
// Two list files in the queue's folder keep its state across runs:
// "audiotask.kodb" (pending, the head being the one in progress) and
// "brokenfiles.kodb" (failed, accumulated over all runs). Both are rewritten
// whenever they change, not only at shutdown, so that recordings finished
// before a crash are still converted after the restart; the writing happens
// on a saver thread (listsaver.h), never on the main thread, except for the
// final save of Destroy.
//
// Threads: every public operation is called on the main thread, the one that
// runs kord::dispatcher(): results come back to it as queued calls (see
// mainthread.h), handled among its posted messages. Only the conversion itself
// runs on the worker.
//
// Errors while reading or writing the list files are raised (std::exception)
// to the caller of the operation; a result arriving from the worker that
// cannot be saved reaches the dispatcher's error handler.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "processing/converter.h"
#include "processing/listsaver.h"
#include "processing/processthread.h"

namespace kord {

class TProcessor {
public:
    static constexpr const char* kTaskFile = "audiotask.kodb";
    static constexpr const char* kBrokenFile = "brokenfiles.kodb";

    // Create(folder): `folder` holds the list files (cfg.basepath); the failed
    // list is loaded from it; the worker starts, idle. `cleanupevent` (may be
    // empty) is signalled after every conversion while compression runs.
    // Registers the main-thread calls with the dispatcher.
    explicit TProcessor(const std::string& folder, std::shared_ptr<Event> cleanupevent = {});
    // Destroy() when it was not called; errors of the final save are logged.
    ~TProcessor();
    TProcessor(const TProcessor&) = delete;
    TProcessor& operator=(const TProcessor&) = delete;

    // At start-up, after the channels run: restores the pending list (dropping
    // descriptors that cannot be read or are already final), logs
    // "  N files queued for compression", and starts the first conversion.
    void LoadTasks();
    // Appends a descriptor path (already written) and starts it when idle,
    // unless DoNotStart was called: then it is only kept and saved.
    void AddFile(const std::string& path);
    // At shutdown (close): no further file is handed to the worker.
    void DoNotStart();
    // Stops the worker (a running conversion ends at its next block and is
    // retried at the next start) and saves both lists. Later calls do nothing.
    void Destroy();

    // Observers (main thread).
    std::vector<std::string> files() const;
    std::vector<std::string> brokenfiles() const;
    bool working() const;
    // Waits until every change of the lists so far is on disk (or failed).
    void flushLists();
    // The converter, to route its notices elsewhere before the first job.
    TConverter& converter() { return converter_; }
    // Called on the main thread with each conversion's result, after it is
    // logged: the audio file, whether it worked, why not.
    std::function<void(const std::string& audio, bool ok, const std::string& why)> onResult;
    // Called on the main thread after onResult when a conversion worked: the
    // recording's descriptor and its new audio file.
    std::function<void(const std::string& descriptor, const std::string& audio)> onConverted;

private:
    void StartNext();
    void onProcessed(TProcessThread* Sender, const std::string& filename, const std::string& audiofile,
                     bool ok, const std::string& errstring);
    std::string listPath(const char* name) const;
    void saveTasks();
    void saveBroken();

    std::string mypath;
    std::shared_ptr<Event> cleanupevent_;
    // Guards files and working; held only for list and flag updates.
    mutable std::mutex queuelock;
    bool working_ = false;
    bool startcompression = true;
    bool destroyed_ = false;
    std::vector<std::string> files_;
    std::vector<std::string> brokenfiles_;
    Event workevent_{false};
    ListSaver saver_;
    TConverter converter_;
    std::unique_ptr<TProcessThread> mythread;
};

}  // namespace kord
