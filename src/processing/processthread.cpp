/*
 * Runs the worker loop: each wake of the shared work event converts filetoprocess with the
 * converter. When a callback is bound, it queues a call that reads the callback again on the main
 * thread before running it. The shared Binding lets that queued call see an unbind made after it
 * was posted.
 */
#include "processing/processthread.h"

#include "platform/threads.h"
#include "processing/mainthread.h"

namespace kord {

TProcessThread::TProcessThread(TConverter& converter, Event& work) : converter_(converter), work_(work) {}

TProcessThread::~TProcessThread() {
    if (!thread_.joinable()) return;
    Terminate();
    work_.set();
    WaitFor();
}

void TProcessThread::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TProcessThread::setCallback(Callback cb) {
    std::lock_guard g(binding_->m);
    binding_->fprocessed = std::move(cb);
}

void TProcessThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void TProcessThread::Execute() {
    setCurrentThreadName("kord-compress");
    setCurrentThreadPriority(ThreadPriority::BelowNormal);
    while (!terminated_.load()) {
        work_.wait();
        // The wake that follows Terminate carries no job, so the loop exits before converting.
        if (terminated_.load()) break;
        try {
            res = converter_.compress(filetoprocess);
            errorstr = converter_.errorstring();
            audiofile = converter_.fpath();
        } catch (const std::exception& e) {
            // Shown like every unhandled error; the job counts as failed so
            // the queue goes on with the next one.
            res = false;
            errorstr = e.what();
            audiofile = converter_.fpath();
            showException(e.what());
        }
        bool bound;
        {
            std::lock_guard g(binding_->m);
            bound = static_cast<bool>(binding_->fprocessed);
        }
        // Without a bound callback the result is dropped; Destroy relies on this for the
        // conversion it cuts short.
        if (!bound) continue;
        runOnMainThread([binding = binding_, sender = this, filename = filetoprocess, file = audiofile,
                         ok = res, err = errorstr] {
            Callback cb;
            {
                std::lock_guard g(binding->m);
                cb = binding->fprocessed;
            }
            if (cb) cb(sender, filename, file, ok, err);
        });
    }
}

}  // namespace kord
