#pragma once
// TProcessThread: the compression worker. It sleeps until the queue hands it a
// descriptor path and signals the work event, runs one conversion, and hands
// the result to the main thread as a queued call of its completion callback.
// It runs below normal priority so capture and recording threads come first.
//
// Threads: every operation here is called on the main thread (by the queue);
// Execute runs on the worker; the callback runs on the main thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "processing/converter.h"

namespace kord {

class TProcessThread {
public:
    using Callback = std::function<void(TProcessThread* Sender, const std::string& filename,
                                        const std::string& audiofile, bool ok, const std::string& errstring)>;

    // Created suspended: Start() runs it.
    TProcessThread(TConverter& converter, Event& work);
    // Terminates, wakes and waits for the worker when that was not done.
    ~TProcessThread();
    TProcessThread(const TProcessThread&) = delete;
    TProcessThread& operator=(const TProcessThread&) = delete;

    void Start();
    // The job for the next wake-up; set before the work event is signalled.
    void setFileToProcess(const std::string& path) { filetoprocess = path; }
    // Binds or (empty) unbinds the completion callback. A result already queued
    // for the main thread is dropped when the callback is unbound by the time
    // it would run.
    void setCallback(Callback cb);
    void Terminate() { terminated_.store(true); }
    // Waits for Execute to end (after Terminate and a wake-up).
    void WaitFor();

private:
    void Execute();

    // Shared with the calls queued for the main thread, which may outlive the
    // thread object.
    struct Binding {
        std::mutex m;
        Callback fprocessed;
    };

    TConverter& converter_;
    Event& work_;
    std::shared_ptr<Binding> binding_ = std::make_shared<Binding>();
    std::atomic<bool> terminated_{false};
    std::thread thread_;
    std::string filetoprocess;
    bool res = false;
    std::string errorstr;
    std::string audiofile;
};

}  // namespace kord
