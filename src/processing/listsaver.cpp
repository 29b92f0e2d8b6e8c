/*
 * Runs one background thread that drains pending_, a map from each path to its newest content, and
 * writes one file per turn through saveList with the mutex released. A failed write goes back into
 * pending_ and is marked deferred until the retry time passes or save brings new content. busy_
 * lets flush tell a write in progress from a drained queue. stop clears pending work before
 * joining, so the destructor flushes first.
 */
#include "processing/listsaver.h"

#include <exception>

#include "core/eventlog.h"
#include "platform/threads.h"
#include "processing/listfile.h"

namespace kord {

ListSaver::ListSaver(std::chrono::milliseconds retry) : retry_(retry) {
    thread_ = std::thread([this] { run(); });
}

ListSaver::~ListSaver() {
    flush();
    stop();
}

void ListSaver::save(const std::string& path, std::vector<std::string> lines) {
    std::lock_guard g(m_);
    if (stop_) return;
    pending_[path] = std::move(lines);
    // New content clears the deferral, so a file that failed is tried again at once instead of
    // after the retry time.
    deferred_.erase(path);
    cv_.notify_all();
}

void ListSaver::flush() {
    std::unique_lock l(m_);
    // A failing write stays pending for its retry: flush waits for one attempt.
    cv_.wait(l, [&] {
        // While a write is in progress the wait goes on; after stop it ends at once.
        if (stop_ || busy_) return stop_;
        for (const auto& [path, lines] : pending_)
            if (!deferred_.count(path)) return false;
        return true;
    });
}

void ListSaver::stop() {
    {
        std::lock_guard g(m_);
        stop_ = true;
        pending_.clear();
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void ListSaver::run() {
    setCurrentThreadName("kord-lists");
    std::unique_lock l(m_);
    while (!stop_) {
        // Fresh content is written at once; content that failed waits for its
        // retry time unless something new arrives.
        auto ready = [&] {
            for (const auto& [path, lines] : pending_)
                if (!deferred_.count(path)) return true;
            return false;
        };
        if (!ready()) {
            if (pending_.empty())
                cv_.wait(l, [&] { return stop_ || !pending_.empty(); });
            else if (!cv_.wait_for(l, retry_, [&] { return stop_ || ready(); }))
                deferred_.clear();  // retry time: every waiting file is tried again
            continue;
        }
        auto it = pending_.begin();
        while (deferred_.count(it->first)) ++it;
        std::string path = it->first;
        std::vector<std::string> lines = std::move(it->second);
        pending_.erase(it);
        busy_ = true;
        l.unlock();
        std::string error;
        try {
            saveList(path, lines);
        } catch (const std::exception& e) {
            error = e.what();
        }
        l.lock();
        busy_ = false;
        std::string line;
        if (error.empty()) {
            if (failed_.erase(path)) line = "Saved " + path + " again";
        } else {
            deferred_.insert(path);
            // try_emplace keeps any content that save handed over during the write; the failed
            // lines return only when none came.
            pending_.try_emplace(path, std::move(lines));  // unless newer content came meanwhile
            if (failed_.insert(path).second) line = "Could not save " + path + ": " + error;
        }
        if (!line.empty()) {
            l.unlock();
            logevent(line);
            l.lock();
        }
        cv_.notify_all();
    }
}

}  // namespace kord
